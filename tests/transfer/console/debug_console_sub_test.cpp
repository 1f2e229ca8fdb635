#include "transfer/console/debug_console_sub.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(split_words, quotes_group_white_space_and_may_make_an_empty_word) {
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases{
        {" \t\r", {}},
        {" one\t two\r", {"one", "two"}},
        {R"("one two" three)", {"one two", "three"}},
        {R"(one" "two "" three)", {"one two", "", "three"}},
        {R"(one "left  open)", {"one", "left  open"}},
    };
    for (const auto& [line, words] : cases) EXPECT_EQ(split_words(line), words) << line;
}

} // namespace
} // namespace vantrel
