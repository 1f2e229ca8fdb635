#include "foundation/module/paths.h"
#include "foundation/store/stat_data_impl.h"
#include "foundation/text/encodings.h"
#include "platform/files.h"
#include "support/temporary_directory.h"
#include "support/threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace vantrel {
namespace {

using namespace std::string_literals;
using platform::read_file;
using platform::replace_file;
using zrp2p::stat_data_impl;
namespace fs = std::filesystem;

struct data_store : testing::Test {
    ~data_store() override { ::unsetenv("CONVERTER_FAULT"); }

    static void set_fault(const char* fault) { ::setenv("CONVERTER_FAULT", fault, 1); }

    const test::temporary_directory directory;
    const std::string root = directory / "";
    const std::string file = root + "vantrel_data.xml";
    const std::string copy = file + ".damaged";
    const std::string faulty_library = wide_to_acp(own_module_directory()) + "faulty/";
    stat_data_impl store;
};

TEST_F(data_store, creates_its_file_and_folders_with_the_first_save) {
    ASSERT_TRUE(store.load(root + "Profiles\\Program\\", ""));
    store.section("empty");
    store.section("s")->set_string("raw", "\n\0\200"s);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_file(root + "Profiles/Program/vantrel_data.xml"), "d5:emptyde1:sd3:raw3:\n\0\200ee"s);
}

TEST_F(data_store, goes_through_the_converter_of_the_given_directory) {
    const std::u16string before = current_directory();
    replace_file(file, "ee1ia:1d");
    ASSERT_TRUE(store.load(root, faulty_library));
    EXPECT_EQ(current_directory(), before);

    store.set_int32("b", 2);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_file(file), "ee2ib:1e1ia:1d");
}

TEST_F(data_store, saves_nothing_without_a_converter) {
    EXPECT_FALSE(store.save());
    EXPECT_FALSE(store.load(root, root));
    set_fault("has no class");
    EXPECT_FALSE(store.load(root, faulty_library));
    EXPECT_FALSE(store.save());
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(data_store, loads_what_it_can_and_keeps_a_copy_of_a_damaged_file) {
    const struct {
        const char* content;
        bool whole;
        const char* saved;
    } cases[] = {
        {"", true, "de"},
        {"d1:adee", true, "d1:adee"},
        {"d1:adee\n", true, "d1:adee"},
        {"d1:ade1:bde1:cd1:xi1e1:y?e1:ddee", false, "d1:ade1:bdee"},
        {"d1:adee1:bdee", false, "d1:adee"},
        {"li1ee", false, "de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        replace_file(file, c.content);
        stat_data_impl fresh;
        EXPECT_EQ(fresh.load(root, ""), c.whole);
        EXPECT_TRUE(fresh.save());
        EXPECT_EQ(read_file(file), c.saved);
        EXPECT_EQ(read_file(copy).value_or(""), c.whole ? "" : c.content);
    }
}

TEST_F(data_store, never_replaces_a_file_that_it_could_not_read_or_copy) {
    const auto expect_refusal = [&](error_code error) {
        EXPECT_FALSE(store.load(root, ""));
        EXPECT_EQ(last_error(), error);
        EXPECT_FALSE(store.save());
    };
    fs::create_symlink(file, file); // unreadable even for root
    expect_refusal(error_code{ELOOP});

    fs::remove(file);
    replace_file(file, "damaged");
    fs::create_directory(copy);
    expect_refusal(error_code{EISDIR});
    EXPECT_EQ(read_file(file), "damaged");

    fs::resize_file(file, std::uint64_t{1} << 32);
    expect_refusal(error_code::out_of_memory);
}

TEST_F(data_store, loses_nothing_to_a_converter_that_fails) {
    const std::pair<const char*, error_code> cases[] = {
        {"refuses input", error_code{EILSEQ}},
        {"takes half", error_code::short_read},
        {"refuses output", error_code{0x80004005}},
        {"gives nothing", error_code{0x80004003}},
    };
    const std::string content = "ee1ia:1d";
    replace_file(file, content);
    for (const auto& [fault, error] : cases) {
        SCOPED_TRACE(fault);
        set_fault(fault);
        EXPECT_FALSE(store.load(root, faulty_library));
        EXPECT_EQ(last_error(), error);
        EXPECT_EQ(read_file(copy), content);
        fs::remove(copy);

        EXPECT_FALSE(store.save());
        EXPECT_EQ(last_error(), error);
        EXPECT_EQ(read_file(file), content);
    }
}

TEST_F(data_store, keeps_the_previous_file_when_killed_during_a_save) {
    replace_file(file, "d1:ai1ee");
    ASSERT_TRUE(store.load(root, ""));
    store.set_string("long", std::string(10'000, 'x'));

    const auto die_halfway_through_writing = [&] {
        const rlimit half{5'000, 5'000};
        ::setrlimit(RLIMIT_FSIZE, &half);
        std::signal(SIGXFSZ, [](int) { std::raise(SIGKILL); });
        store.save();
    };
    EXPECT_EXIT(die_halfway_through_writing(), testing::KilledBySignal(SIGKILL), "");

    EXPECT_EQ(read_file(file), "d1:ai1ee");
    EXPECT_TRUE(store.save());
}

TEST_F(data_store, gives_all_threads_the_same_section) {
    constexpr std::size_t threads = 4, sections = 5'000;
    std::array<std::vector<zrp2p::node_ptr>, threads> seen;
    store.set_child("0", nullptr);

    test::run_together(threads, [&](std::size_t thread) {
        for (std::size_t name = 0; name < sections; ++name) seen[thread].push_back(store.section(std::to_string(name)));
    });
    EXPECT_TRUE(seen[0][0]);
    for (const auto& nodes : seen) EXPECT_TRUE(nodes == seen[0]);
}

} // namespace
} // namespace vantrel
