#include "platform/files.h"
#include "platform/last_error.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace vantrel::platform {
namespace {

TEST(native_path, translates_backslashes_and_drive_letters) {
    ::setenv("XDG_DATA_HOME", "/data", 1);
    const std::pair<const char*, const char*> cases[] = {
        {"/root/Profiles\\Program\\", "/root/Profiles/Program/"},
        {"C:\\Documents and Settings\\x.xml", "/data/vantrel/drives/c/Documents and Settings/x.xml"},
        {"d:\\\\etc", "/data/vantrel/drives/d/etc"},
        {"c:name", "c:name"},
        {"c", "c"},
        {"", ""},
    };
    for (const auto& [given, native] : cases) EXPECT_EQ(native_path(given), native);
}

TEST(replace_file, creates_folders_and_keeps_bytes_raw) {
    const test::temporary_directory folder;
    const std::string path = folder / "a\\b\\file";
    const std::string content = std::string(100'000, '\n').append("\r\0!", 3);

    ASSERT_TRUE(replace_file(path, content + "and more"));
    ASSERT_TRUE(replace_file(path, content));
    EXPECT_EQ(read_file(folder / "a/b/file"), content);
    EXPECT_EQ(regular_file_size(path), content.size());
}

TEST(replace_file, writes_through_a_link) {
    const test::temporary_directory folder;
    ASSERT_TRUE(replace_file(folder / "real", "old"));
    std::filesystem::create_symlink("real", folder / "link");

    ASSERT_TRUE(replace_file(folder / "link", "new"));
    EXPECT_EQ(read_file(folder / "real"), "new");
}

TEST(files, a_folder_is_no_file_and_a_failure_leaves_no_draft) {
    const test::temporary_directory folder;
    std::filesystem::create_directory(folder / "taken");

    EXPECT_FALSE(replace_file(folder / "taken", "text"));
    EXPECT_EQ(last_error_code(), std::uint32_t{EISDIR});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    EXPECT_FALSE(regular_file_size(folder / "taken"));
    EXPECT_FALSE(read_file(folder / "taken"));
    EXPECT_FALSE(read_file(folder / "absent"));
    EXPECT_EQ(last_error_code(), std::uint32_t{ENOENT});
}

} // namespace
} // namespace vantrel::platform
