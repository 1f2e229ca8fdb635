#include "host/libraries/user_root.h"
#include "platform/files.h"
#include "support/temporary_directory.h"
#include "support/threads.h"
#include "vantrel/libraries.h"

#include <gmock/gmock.h>

namespace vantrel::host {
namespace {

TEST(user_root, is_the_first_of_three_places_that_is_named) {
    const struct {
        const char *chosen, *data, *home;
        std::string root;
    } cases[] = {
        {"/chosen", "/data", "/home", "/chosen/"},
        {"/chosen/", "/data", "/home", "/chosen/"},
        {"here", "/data", "/home", std::filesystem::current_path() / "here/"},
        {"", "/data", "/home", "/data/vantrel/"},
        {"", "", "/home", "/home/.local/share/vantrel/"},
    };
    for (const auto& c : cases) {
        ::setenv(user_root_variable, c.chosen, 1);
        ::setenv("XDG_DATA_HOME", c.data, 1);
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(user_root().native(), c.root);
    }
}

TEST(pelmora, gives_the_root_exactly_or_not_at_all) {
    const std::pair<const char*, std::u16string> cases[] = {
        {"/\xC3\xA4", u"/\u00E4/"}, {"/12345", u"/12345/"}, {"/123456", u""}, {"/\xFF", u""}, {"/a\\b", u""},
    };
    for (const auto& [root, given] : cases) {
        ::setenv(user_root_variable, root, 1);
        std::array<char16_t, 8> buffer{};
        EXPECT_EQ(ZR_GetUserRootPath(buffer.data(), buffer.size()) == 0, !given.empty()) << root;
        EXPECT_EQ(buffer.data(), given) << root;
    }
}

struct quidrel : testing::Test {
    quidrel() { use_root("first"); }

    void use_root(const char* name) const { ::setenv(user_root_variable, (directory / name).c_str(), 1); }

    static std::string id(std::uint32_t room = 32) {
        std::string buffer(room, '\0');
        return get_peer_id(buffer.data(), &room) == 0 ? buffer.substr(0, room) : "failed";
    }

    const test::temporary_directory directory;
};

TEST_F(quidrel, makes_one_id_for_each_root_however_many_ask_at_once) {
    std::array<std::string, 8> ids;
    test::run_together(ids.size(), [&](std::size_t asker) { ids[asker] = id(); });
    EXPECT_THAT(ids[0], testing::MatchesRegex("[0-9A-F]{16}"));
    EXPECT_THAT(ids, testing::Each(id()));

    use_root("second");
    EXPECT_NE(id(), ids[0]);
}

TEST_F(quidrel, replaces_a_damaged_id_and_fails_without_room_or_a_root) {
    platform::replace_file(directory / "first/peer_id", "0123");
    EXPECT_EQ(id().size(), 16);
    EXPECT_EQ(id(15), "failed");

    use_root("first/peer_id");
    EXPECT_EQ(id(), "failed");
}

TEST(hv, knows_the_size_of_a_block) {
    void* block = hv_gt(100);
    EXPECT_GE(hv_ms(block), 100);
    hv_gv(block);
}

} // namespace
} // namespace vantrel::host
