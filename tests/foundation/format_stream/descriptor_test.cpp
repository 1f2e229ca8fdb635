#include "foundation/base/error_code.h"
#include "foundation/format_stream/descriptor.h"

#include <gmock/gmock.h>

namespace zr::component::format_stream {
namespace {

using testing::ElementsAre;

TEST(descriptor, reads_fields_and_passes_over_empty_parts_and_pieces) {
    descriptor parsed{"sample"};
    ASSERT_TRUE(parsed.parse("#ip:0:5##hops:1:1#peers::TRUE:12#name:yes:11#"));
    EXPECT_THAT(parsed.fields(),
                ElementsAre(field_entry{"ip", field_type::u32, false}, field_entry{"hops", field_type::u8, true},
                            field_entry{"peers", field_type::message, true},
                            field_entry{"name", field_type::string, false}));
}

TEST(descriptor, refuses_a_bad_format_and_keeps_the_fields_before_the_fault) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"##", 0},
        {"a:0", 0},
        {"a:0:5:1", 0},
        {"a::5", 0},
        {"a:0:0", 0},
        {"a:0:x", 0},
        {"a:0:4294967301", 0},
        {"a:0:5#b:0:13#c:0:5", 1},
    };
    for (const auto& [format, kept] : cases) {
        vantrel::platform::set_last_error_code(0);
        descriptor parsed{"sample"};
        EXPECT_FALSE(parsed.parse(format)) << format;
        EXPECT_EQ(vantrel::platform::last_error_code(), 20101003U) << format;
        EXPECT_EQ(parsed.fields().size(), kept) << format;
    }
}

} // namespace
} // namespace zr::component::format_stream
