#include "foundation/base/error_code.h"
#include "foundation/module/paths.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(directory_of, cuts_after_the_last_separator_of_either_kind) {
    const struct {
        std::u16string path, directory;
        error_code error = error_code::none;
    } cases[] = {
        {uR"(C:\a\b\)", uR"(C:\a\)"},
        {uR"(C:/a\b.dll)", uR"(C:/a\)"},
        {uR"(C:\a/b)", uR"(C:\a/)"},
        {u"/b", u"/"},
        {u"", u""},
        {u"b.dll", u"", error_code::invalid_argument},
        {u"/", u"", error_code::invalid_argument},
    };
    for (const auto& c : cases) {
        platform::set_last_error_code(0);
        EXPECT_EQ(directory_of(c.path), c.directory);
        EXPECT_EQ(last_error(), c.error);
    }
}

TEST(paths, tell_files_from_folders_and_refuse_the_empty_path) {
    EXPECT_GT(file_size(own_module_path()), 0);
    EXPECT_EQ(file_size(own_module_directory()), -1);

    EXPECT_EQ(file_size(u""), -1);
    EXPECT_EQ(last_error(), error_code::invalid_argument);

    platform::set_last_error_code(0);
    EXPECT_FALSE(set_current_directory(u""));
    EXPECT_EQ(last_error(), error_code::invalid_argument);
}

} // namespace
} // namespace vantrel
