#include "foundation/store/setting.h"
#include "foundation/store/stat_data.h"
#include "overlay/common/p2p_network_setting.h"
#include "platform/files.h"
#include "support/temporary_directory.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

const std::string section = "P2pNetWork";

std::optional<std::int32_t> stored_int(const std::string& in_section, const std::string& key) {
    std::int32_t value = 0;
    if (!zrp2p::stat_data::instance().section(in_section)->get_int32(key, value)) return std::nullopt;
    return value;
}

std::optional<std::string> stored_string(const std::string& key) {
    std::string value;
    if (!zrp2p::stat_data::instance().section(section)->get_string(key, value)) return std::nullopt;
    return value;
}

void store(const std::string& key, const std::string& value) {
    setting::set_string(section, key, value);
}

std::vector<std::uint32_t> values_of(const intarray& list) {
    return {list.entries.begin(), list.entries.end()};
}

/// The record is loaded from the store at each test's first use of it.
class P2pNetWorkSettingTest : public testing::Test {
protected:
    P2pNetWorkSettingTest() { P2pNetWorkSetting::destroy(); }
    ~P2pNetWorkSettingTest() override { P2pNetWorkSetting::destroy(); }
};

TEST_F(P2pNetWorkSettingTest, an_empty_store_gets_every_default_written_back) {
    const P2pNetWorkSetting& read = GetP2pNetWorkSetting();
    EXPECT_EQ(read.get_sn_timeout, 90s);
    EXPECT_TRUE(read.ssn_promote_immediately);
    EXPECT_FALSE(read.is_local_ssn);
    EXPECT_EQ(read.clear_outdate_sn_interval, 60s);
    EXPECT_EQ(read.tcp_listener_port, 5688);
    EXPECT_EQ(read.udp_port, 15555);
    EXPECT_EQ(values_of(read.field_info()), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(read.ssn_port, 7890);
    EXPECT_EQ(read.server_sn_port, 8888);
    EXPECT_EQ(read.ssn_peer_id, "0000000000000ssn");
    EXPECT_TRUE(read.recently_used().empty() && read.ever_known().empty());

    const std::pair<const char*, std::int32_t> numbers[] = {
        {"FqServerPort", 9081},
        {"GetSnTimeOut", 90},
        {"RefrshSsnNodeDataInterval", 300},
        {"SsnPromoteImmediately", 1},
        {"UseLocalFieldList", 0},
        {"IsLocalSsn", 0},
        {"ToPromoteChildSize", 300},
        {"NeedToJudgeInnerNet", 1},
        {"ToPromoteChildInterval", 600},
        {"ReportCmdStatisticInterval", 30},
        {"ReportSnStateInterval", 30},
        {"ReportSnStatisticInterval", 30},
        {"FlushSnInterval", 120},
        {"ClearOutdateSnInterval", 60},
        {"PingInterval", 45},
        {"StatisticerverPort", 8080},
        {"RecentlyCommunicateSnNum", 0},
        {"SynSibilingInterval", 600},
        {"MaxGetsnTimes", 8},
        {"P2pnetworkConnectionLimit1", 800},
        {"P2pnetworkConnectionLimit2", 1500},
        {"TcpListenerPort", 5688},
        {"EverKnownSnNum", 0},
    };
    for (const auto& [key, value] : numbers) EXPECT_EQ(stored_int(section, key), value) << key;
    EXPECT_EQ(stored_int("p2p_transfer_layer", "port_udp"), 15555);
    EXPECT_EQ(stored_string("FieldInfo"), "0.0.0.0");
    EXPECT_EQ(stored_string("SsnPeerId"), "0000000000000ssn");
    for (const char* key : {"FqServerHost", "StatisticServerHost", "SsnInfo", "ServersnInfo"})
        EXPECT_TRUE(stored_string(key).has_value()) << key;
}

TEST_F(P2pNetWorkSettingTest, reads_stored_values_and_host_port_pairs) {
    setting::set_int(section, "IsLocalSsn", 7);
    setting::set_int(section, "PingInterval", 5);
    store("SsnInfo", "ssn.example:1234x");
    store("ServersnInfo", "no-port");
    store("FieldInfo", "7.3");
    const P2pNetWorkSetting& read = GetP2pNetWorkSetting();
    EXPECT_TRUE(read.is_local_ssn);
    EXPECT_EQ(read.ping_interval, 5s);
    EXPECT_EQ(read.ssn_host, "ssn.example");
    EXPECT_EQ(read.ssn_port, 1234);
    EXPECT_EQ(read.server_sn_host, "no-port");
    EXPECT_EQ(read.server_sn_port, 8888) << "no port reads as the default one";
    EXPECT_EQ(values_of(read.field_info()), (std::vector<std::uint32_t>{7, 3}));
}

TEST(split_host_port, takes_the_fallback_for_what_is_missing_or_no_port) {
    using host_port = std::pair<std::string, std::uint16_t>;
    const host_and_port fallback{"f", 7890};
    const std::pair<std::string_view, host_port> cases[] = {
        {"h:1:2", {"h", 1}},
        {"h: 65535", {"h", 65535}},
        {"h:", {"h", 7890}},
        {"h:0", {"h", 7890}},
        {"h:65536", {"h", 7890}},
        {"h:-1", {"h", 7890}},
        {"h:99999999999999999999", {"h", 7890}},
        {"h", {"h", 7890}},
        {":80", {"f", 80}},
        {"", {"f", 7890}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(split_host_port(text, fallback), expected) << text;
}

TEST_F(P2pNetWorkSettingTest, a_number_that_its_type_cannot_hold_reads_as_the_default) {
    constexpr std::int64_t two_to_the_32 = std::int64_t{1} << 32;
    setting::set_int64(section, "PingInterval", -1);
    setting::set_int64(section, "GetSnTimeOut", two_to_the_32);
    setting::set_int64(section, "ToPromoteChildSize", two_to_the_32 - 1); // the largest u32 is one
    setting::set_int64(section, "FqServerPort", 65536);
    setting::set_int64(section, "TcpListenerPort", -1);
    setting::set_int64(section, "IsLocalSsn", two_to_the_32);
    store("MaxGetsnTimes", "8x");
    const P2pNetWorkSetting& read = GetP2pNetWorkSetting();
    EXPECT_EQ(read.ping_interval, 45s);
    EXPECT_EQ(read.get_sn_timeout, 90s);
    EXPECT_EQ(read.to_promote_child_size, 0xFFFFFFFFU);
    EXPECT_EQ(read.fq_server_port, 9081);
    EXPECT_EQ(read.tcp_listener_port, 5688);
    EXPECT_FALSE(read.is_local_ssn);
    EXPECT_EQ(read.max_get_sn_times, 8U);
    EXPECT_EQ(stored_int(section, "PingInterval"), -1) << "the store keeps what it holds";
}

TEST_F(P2pNetWorkSettingTest, stored_counts_are_bounded) {
    const std::pair<std::int64_t, std::size_t> cases[] = {
        {-1, 0},
        {INT32_MIN, 0},
        {(std::int64_t{1} << 32) - 1, most_stored_entries},
        {1'000'000'000'000, most_stored_entries},
        {3, 3},
    };
    for (const auto& [count, read] : cases) {
        SCOPED_TRACE(count);
        P2pNetWorkSetting::destroy();
        for (const char* key : {"RecentlyCommunicateSnNum", "EverKnownSnNum"}) setting::set_int64(section, key, count);
        for (std::size_t index = 0; index <= most_stored_entries; ++index) {
            store("RecentlyCommunicateSnInfo_" + std::to_string(index), std::to_string(index) + ".1");
            store("EverKnownSn_" + std::to_string(index), std::to_string(index) + ".1,1");
        }
        EXPECT_EQ(GetP2pNetWorkSetting().recently_used().size(), read);
        EXPECT_EQ(GetP2pNetWorkSetting().ever_known().size(), read);
    }
}

TEST_F(P2pNetWorkSettingTest, recently_used_entries_need_two_numbers) {
    setting::set_int(section, "RecentlyCommunicateSnNum", 4);
    store("RecentlyCommunicateSnInfo_0", "16909060.15555");
    store("RecentlyCommunicateSnInfo_1", "1.2.3");
    store("RecentlyCommunicateSnInfo_2", "5.6");
    // Entry 3 is missing: it reads as "0.0", which is an address of its own.
    EXPECT_THAT(GetP2pNetWorkSetting().recently_used(),
                ElementsAre(ipport{0, 0, 0}, ipport{5, 6, 0}, ipport{16909060, 15555, 0}));
    EXPECT_EQ(stored_string("RecentlyCommunicateSnInfo_3"), "0.0");
}

TEST_F(P2pNetWorkSettingTest, ever_known_list_ends_at_its_first_empty_entry) {
    setting::set_int(section, "EverKnownSnNum", 3);
    store("EverKnownSn_0", "1.2,1");
    store("EverKnownSn_1", "0.0,0");
    store("EverKnownSn_2", "3.4,9");
    EXPECT_THAT(GetP2pNetWorkSetting().ever_known(), ElementsAre(P2pNetWorkSetting::EverKnownSn{{1, 2, 0}, 1}));
}

TEST_F(P2pNetWorkSettingTest, ever_known_list_loads_best_first_and_skips_damaged_entries) {
    const char* entries[] = {
        "1.2,1",
        "3.4,9",
        "1.2.3,50",       // no address
        "5.6",            // no score
        "5.6,",           // an empty one
        "5.6,many",       // one that is no number
        "5.6,-1",         // nor is this one
        "5.6,4294967296", // past what a score holds
        "5.70000,3",      // past the last port
        "5.6,4",
    };
    setting::set_int(section, "EverKnownSnNum", static_cast<std::int32_t>(std::size(entries)));
    for (std::size_t index = 0; index < std::size(entries); ++index)
        store("EverKnownSn_" + std::to_string(index), entries[index]);
    using sn = P2pNetWorkSetting::EverKnownSn;
    EXPECT_THAT(GetP2pNetWorkSetting().ever_known(), ElementsAre(sn{{3, 4, 0}, 9}, sn{{5, 6, 0}, 4}, sn{{1, 2, 0}, 1}));
}

TEST_F(P2pNetWorkSettingTest, saving_recently_used_merges_and_keeps_the_five_best) {
    setting::set_int(section, "EverKnownSnNum", 6);
    for (std::uint32_t index = 0; index < 6; ++index)
        store("EverKnownSn_" + std::to_string(index), std::to_string(index + 10) + ".1," + std::to_string(index + 1));
    P2pNetWorkSetting& record = GetP2pNetWorkSetting();

    const ipport ssn{99, 7890, 0};
    record.SaveRecentlyUsed({ssn, ipport{20, 2, 0}, ipport{15, 1, 0}}, true, ssn);
    EXPECT_EQ(record.recently_used().size(), 3U);
    EXPECT_EQ(stored_int(section, "RecentlyCommunicateSnNum"), 3);
    EXPECT_EQ(stored_string("RecentlyCommunicateSnInfo_0"), "15.1");
    EXPECT_EQ(stored_string("RecentlyCommunicateSnInfo_1"), "20.2");
    EXPECT_EQ(stored_string("RecentlyCommunicateSnInfo_2"), "99.7890");

    // Seven entries now (15.1 was known already, the SSN never joins): scores 6 5 4 3 2 2 1.
    EXPECT_EQ(record.ever_known().size(), 7U);
    EXPECT_EQ(stored_int(section, "EverKnownSnNum"), 5);
    const char* expected[] = {"15.1,6", "14.1,5", "13.1,4", "12.1,3", "11.1,2"};
    for (std::size_t index = 0; index < 5; ++index)
        EXPECT_EQ(stored_string("EverKnownSn_" + std::to_string(index)), expected[index]);
}

TEST_F(P2pNetWorkSettingTest, scores_follow_answers_and_lookups_pick_the_best) {
    setting::set_int(section, "EverKnownSnNum", 3);
    store("EverKnownSn_0", "1.1,1");
    store("EverKnownSn_1", "2.2,0");
    store("EverKnownSn_2", "3.3,5");
    P2pNetWorkSetting& record = GetP2pNetWorkSetting();
    record.ChangeScore({1, 1, 0}, false);
    record.ChangeScore({2, 2, 0}, false);
    record.ChangeScore({3, 3, 0}, true);
    record.ChangeScore({3, 3, 1}, false); // another address
    using sn = P2pNetWorkSetting::EverKnownSn;
    EXPECT_THAT(record.ever_known(), ElementsAre(sn{{3, 3, 0}, 6}));

    record.SaveRecentlyUsed({ipport{4, 4, 0}, ipport{5, 5, 0}}, false, {});
    std::vector<ipport> picked = {{5, 5, 0}, {9, 9, 9}, {8, 8, 8}, {7, 7, 7}};
    record.PickEverKnown(picked);
    EXPECT_THAT(picked,
                ElementsAre(ipport{5, 5, 0}, ipport{9, 9, 9}, ipport{8, 8, 8}, ipport{7, 7, 7}, ipport{3, 3, 0}));
    EXPECT_EQ(stored_int(section, "RecentlyCommunicateSnNum"), 0); // not saved
}

TEST_F(P2pNetWorkSettingTest, own_field_list_is_written_when_asked) {
    P2pNetWorkSetting& record = GetP2pNetWorkSetting();
    record.SetFieldInfo(intarray{1, 2, 3}, false);
    EXPECT_EQ(stored_string("FieldInfo"), "0.0.0.0");
    record.SetFieldInfo(intarray{7, 3}, true);
    EXPECT_EQ(stored_string("FieldInfo"), "7.3");
    EXPECT_EQ(values_of(record.field_info()), (std::vector<std::uint32_t>{7, 3}));

    P2pNetWorkSetting::destroy();
    EXPECT_EQ(values_of(GetP2pNetWorkSetting().field_info()), (std::vector<std::uint32_t>{7, 3}));
}

TEST(field_list_file, reads_a_list_a_line_until_a_long_line) {
    const test::temporary_directory folder;
    const std::string path = folder / "field_list.txt";
    const std::string longest = "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1"; // 29 characters
    // The 29 characters of a line do not count its Windows line end.
    ASSERT_TRUE(
        platform::replace_file(path, "1.2\n\n3.4.5\r\n" + longest + "\r\n" + longest + "\n" + longest + "2\n8.9\n"));
    const auto lists = ReadFieldListFile(path);
    ASSERT_EQ(lists.size(), 4U);
    EXPECT_EQ(values_of(lists[0]), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(values_of(lists[1]), (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_EQ(values_of(lists[2]), std::vector<std::uint32_t>(15, 1));
    EXPECT_EQ(values_of(lists[3]), std::vector<std::uint32_t>(15, 1));
    EXPECT_TRUE(ReadFieldListFile(folder / "missing.txt").empty());
}

} // namespace
} // namespace vantrel
