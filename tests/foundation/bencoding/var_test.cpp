#include "foundation/bencoding/codec.h"

#include <gtest/gtest.h>

namespace zr::encoding::bencoding {
namespace {

TEST(var, becomes_the_kind_that_it_is_asked_for) {
    var value = "text";
    EXPECT_EQ(value.as_string(), "text");
    EXPECT_EQ(value.as_int(), 0);
    EXPECT_EQ(value.kind(), value_kind::integer);
    EXPECT_EQ(value.as_string(), "");
    EXPECT_TRUE(value.as_list().empty());

    EXPECT_EQ(value["absent"].kind(), value_kind::none);
    EXPECT_TRUE(value.as_dict().contains("absent"));

    value.reset();
    EXPECT_EQ(value.kind(), value_kind::none);
}

TEST(var, copies_deeply_even_from_a_part_of_itself) {
    var value;
    value["outer"]["inner"] = "a text too long to be stored inline";
    const var copy = value;

    value = value["outer"];
    value = std::move(value["inner"]);

    EXPECT_EQ(value, var("a text too long to be stored inline"));
    EXPECT_EQ(encode(copy), "d5:outerd5:inner35:a text too long to be stored inlineee");
}

} // namespace
} // namespace zr::encoding::bencoding
