#include "support/probes.h"
#include "support/temporary_directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

/// Works in a folder "served", beside which lie files that must stay out of reach.
class file_test : public probe_fixture {
public:
    file_test() {
        fs::create_directories(top / "served/folder");
        fs::create_directories(top / "served-not");
        std::ofstream(top / "served/folder/data") << "public";
        std::ofstream(top / "served-not/data") << "secret";
        fs::current_path(top / "served");
        framework->CreateFile(file.put());
    }
    ~file_test() override { fs::current_path(previous_directory); }

    std::uint32_t open(std::string_view path, file_access access = file_access::read) {
        const auto creation = access == file_access::read ? file_creation::open_existing : file_creation::create_always;
        const HRESULT answer = file->Open(path.data(), static_cast<std::uint32_t>(path.size()), access,
                                          file_sharing::read, creation, file_attributes::normal);
        return failed(answer) ? error_from_hresult(answer) : 0;
    }

    result transfer(decltype(&IAsynFile::Read) call, const operation_ptr& request, std::uint64_t position) {
        request->SetFilePosition(position);
        EXPECT_EQ(std::invoke(call, *file, request.get()), S_OK);
        EXPECT_TRUE(sink->completed.empty());
        return await(request);
    }
    result read(std::size_t size, std::uint64_t at = 0) { return transfer(&IAsynFile::Read, room_for(size), at); }
    result write(std::string_view bytes, std::uint64_t at) { return transfer(&IAsynFile::Write, carrying(bytes), at); }

    const fs::path previous_directory = fs::current_path();
    const temporary_directory top;
    com_ptr<IAsynFile> file;
};

TEST_F(file_test, reading_reaches_only_regular_files_beneath_the_working_directory) {
    fs::create_symlink("folder/data", "inward");
    fs::create_symlink(top / "served/folder", "absolute_inward");
    fs::create_symlink("../served-not/data", "outward");
    fs::create_symlink("../served-not", "door");
    fs::create_symlink("loop", "loop");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);

    const std::pair<std::string, int> cases[] = {
        {"folder/data", 0},
        {"./folder/../folder//data", 0},
        {"../served/folder/data", 0},
        {top / "served/folder/data", 0},
        {"inward", 0},
        {"absolute_inward/data", 0},
        {"../served-not/data", EACCES},
        {"../served-not/missing", EACCES},
        {top / "served-not/data", EACCES},
        {"missing/../../served-not/data", EACCES},
        {"missing/../door/data", ENOTDIR},
        {"missing/../outward", EACCES},
        {"outward", EACCES},
        {"door/data", EACCES},
        {"/dev/zero", EACCES},
        {"fifo", EACCES},
        {"folder", EISDIR},
        {".", EISDIR},
        {"loop", ELOOP},
        {"missing", ENOENT},
        {"", EINVAL},
        {"folder/data\0.txt"s, EINVAL},
    };
    for (const auto& [path, error] : cases) {
        EXPECT_EQ(open(path), error) << path;
        EXPECT_EQ(read(9), (error == 0 ? result{0, "public"} : result{EBADF})) << path;
    }
}

TEST_F(file_test, a_folder_that_is_swapped_for_a_link_never_leads_outside) {
    fs::create_symlink("../served-not", "door");
    const std::jthread swapper([](const std::stop_token& stop) {
        while (!stop.stop_requested()) renameat2(AT_FDCWD, "folder", AT_FDCWD, "door", RENAME_EXCHANGE);
    });
    for (int round = 0; round < 3000; ++round) {
        if (open("folder/data") != 0) continue;
        ASSERT_EQ(read(9).bytes, "public");
    }
}

TEST_F(file_test, writes_go_anywhere_and_both_directions_keep_to_the_position) {
    std::uint64_t size = 0;
    ASSERT_EQ(open("../served-not/data", file_access::write), 0U);
    EXPECT_EQ(write("cd", 2), (result{0, "cd"}));
    EXPECT_EQ(write("ab", 0), (result{0, "ab"}));
    file->Close();
    EXPECT_EQ(write("late", 0).error, EBADF);

    fs::rename("../served-not/data", "copy");
    ASSERT_EQ(open("copy"), 0U);
    EXPECT_EQ(file->GetSize(&size), S_OK);
    EXPECT_EQ(size, 4U);
    EXPECT_EQ(read(9, 1), (result{0, "bcd"}));
    EXPECT_EQ(read(9, 1ULL << 32), (result{0, ""}));

    ASSERT_EQ(open("/dev/full", file_access::write), 0U);
    EXPECT_EQ(write("x", 0).error, ENOSPC);
}

} // namespace
} // namespace vantrel::test
