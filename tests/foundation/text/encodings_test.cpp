#include "foundation/text/encodings.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(encodings, wide_text_narrows_with_a_mark_for_what_cannot_be_written) {
    const struct {
        std::u16string wide;
        std::string utf8, gbk;
    } cases[] = {
        {u"", "", ""},
        {{u'a', 0, u'b'}, {'a', 0, 'b'}, {'a', 0, 'b'}},
        {u"\u6587\u4EF6", "\xE6\x96\x87\xE4\xBB\xB6", "\xCE\xC4\xBC\xFE"},
        {u"\U0001F600!", "\xF0\x9F\x98\x80!", "?!"},
        {{0xD83D, u'!', 0xD83D}, "\xEF\xBF\xBD!\xEF\xBF\xBD", "?!?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_utf8(c.wide), c.utf8);
        EXPECT_EQ(utf16_to_gbk(c.wide), c.gbk);
    }
}

TEST(encodings, narrow_text_of_any_length_widens_and_damage_is_marked) {
    std::string narrow;
    std::u16string wide;
    for (int i = 0; i < 1000; ++i) {
        narrow += "x\xF0\x9F\x98\x80";
        wide += u"x\U0001F600";
    }
    EXPECT_EQ(acp_to_wide(narrow), wide);
    EXPECT_EQ(wide_to_acp(wide), narrow);
    EXPECT_EQ(acp_to_wide("a\xFFz\xE6"), u"a\uFFFDz\uFFFD");
}

} // namespace
} // namespace vantrel
