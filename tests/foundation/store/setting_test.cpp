#include "foundation/store/setting.h"
#include "foundation/store/stat_data_impl.h"
#include "support/temporary_directory.h"
#include "support/threads.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using zrp2p::stat_data;

TEST(setting, writes_a_default_back_under_its_own_kind) {
    EXPECT_EQ(setting::get_string("s", "key", "first"), "first");
    EXPECT_EQ(setting::get_int("s", "key", 5678), 5678);
    EXPECT_EQ(setting::get_int64("s", "key", 0), 5678);
    EXPECT_EQ(setting::get_string("s", "key", "second"), "first");

    setting::set_int64("s", "key", 0x1'FFFF'FFFE);
    EXPECT_EQ(setting::get_int("s", "key", 0), -2);
    EXPECT_EQ(setting::get_int64("s", "key", 0), 0x1'FFFF'FFFE);
}

TEST(setting, survives_a_restart) {
    const test::temporary_directory directory;
    const auto earlier_process = [&] {
        stat_data::instance().load(directory / "", "");
        setting::set_int("restart", "set", -5);
        setting::set_string("restart", "text", "kept");
        setting::get_int64("restart", "asked", 7);
        std::_Exit(stat_data::instance().save() ? 0 : 1);
    };
    ASSERT_EXIT(earlier_process(), testing::ExitedWithCode(0), "");

    ASSERT_TRUE(stat_data::instance().load(directory / "", ""));
    EXPECT_EQ(setting::get_int64("restart", "set", 0), -5);
    EXPECT_EQ(setting::get_string("restart", "text", ""), "kept");
    EXPECT_EQ(setting::get_int("restart", "asked", 0), 7);
}

TEST(setting, loses_no_value_to_defaults_and_saves_on_other_threads) {
    constexpr int keys = 20'000;
    const test::temporary_directory directory;
    ASSERT_TRUE(stat_data::instance().load(directory / "", ""));

    // The readers keep asking for the very key that the writer is about to set.
    std::atomic<int> current = 0;
    const auto section_of = [](int key) { return "race" + std::to_string(key % 10); };
    const auto write = [&] {
        for (int key = 0; key < keys; current = ++key) setting::set_int(section_of(key), std::to_string(key), 1);
    };
    const auto read = [&] {
        for (int key = 0; key < keys; key = current) setting::get_int(section_of(key), std::to_string(key), 0);
    };
    const auto save = [&] {
        for (bool last = false; !last;) {
            last = current == keys;
            EXPECT_TRUE(stat_data::instance().save());
        }
    };
    const std::function<void()> jobs[] = {write, read, read, save, save};
    test::run_together(std::size(jobs), [&](std::size_t job) { jobs[job](); });

    zrp2p::stat_data_impl saved;
    ASSERT_TRUE(saved.load(directory / "", ""));
    for (int key = 0; key < keys; ++key) {
        std::int32_t value = 0;
        saved.section(section_of(key))->get_int32(std::to_string(key), value);
        ASSERT_EQ(value, 1) << key;
    }
}

TEST(get_local_peer_id, prefers_a_forced_id_even_an_empty_one) {
    EXPECT_THAT(get_local_peer_id(), testing::MatchesRegex("[0-9A-F]{15}I"));
    EXPECT_EQ(setting::get_string("p2p_transfer_layer", "forced_peer_id", "not written back"), "not written back");

    for (const char* forced : {"forced", ""}) {
        setting::set_string("p2p_transfer_layer", "forced_peer_id", forced);
        EXPECT_EQ(get_local_peer_id(), forced);
    }
}

} // namespace
} // namespace vantrel
