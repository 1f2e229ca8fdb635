#include "foundation/text/ascii.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(split_string, keeps_empty_pieces_only_on_request_and_never_the_last) {
    using pieces = std::vector<std::string>;
    const struct {
        const char* text;
        const char* delimiter;
        pieces skipping, keeping;
    } cases[] = {
        {"1.2", ".", {"1", "2"}, {"1", "2"}},
        {".1..2.", ".", {"1", "2"}, {"", "1", "", "2"}},
        {"a::b:c", "::", {"a", "b:c"}, {"a", "b:c"}},
        {"", ".", {}, {}},
        {"abc", "", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_string(c.text, c.delimiter), c.skipping) << c.text;
        EXPECT_EQ(split_string(c.text, c.delimiter, empty_pieces::keep), c.keeping) << c.text;
    }
}

TEST(decimal_prefix, reads_what_it_can_and_saturates) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"42", 42},
        {" \t-7x", -7},
        {"+5", 5},
        {"+-5", 0},
        {"x1", 0},
        {"", 0},
        {"007", 7},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(decimal_prefix(text), value) << text;
}

} // namespace
} // namespace vantrel
