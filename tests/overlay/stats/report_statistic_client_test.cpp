#include "foundation/store/setting.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/overlay_network.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/stats/report_statistic_client.h"
#include "overlay/wire/command_factory.h"
#include "overlay/wire/dotted_text.h"
#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"

#include <gmock/gmock.h>

#include <deque>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using overlay::netid;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::uint16_t cmd_statistic = 275, sn_statistic = 276, sn_state = 277;

netid node(std::string peer_id, overlay::intarray fields, std::uint8_t level) {
    netid made;
    made.peerid = std::move(peer_id);
    made.field = fields.entries;
    made.level = level;
    return made;
}

/// The network object as far as the client uses it; it writes down what it is asked to do.
class recording_network final : public overlay_network {
public:
    int FindPeerSnAddresses(const netid&, std::set<overlay::ipport>&) override { return -1; }
    bool RekeyNode(const overlay::intarray&, const overlay::intarray&) override { return false; }
    std::uint32_t SingleNodeChildCount() override { return 17; }
    int PromoteChild(const overlay::intarray& fields, const std::string& peer_id) override {
        calls.push_back("promote " + overlay::dotted_list_text(fields).value_or("") + " " + peer_id);
        return 0;
    }
    int DropConnection(const netid& id) override {
        calls.push_back("drop " + id.peerid);
        return 0;
    }
    int GetSnList(std::vector<netid>& out) override {
        out.push_back(node("SN1", {1}, 0));
        out.push_back(node("SN2", {1}, 0));
        return 0;
    }
    /// Harder than the real restart, which waits for the framework's next turn: the client is gone at once.
    void Restart() override {
        calls.push_back("restart");
        ReportStatisticClient::Destroy();
    }
    void NodeJoined() override {}
    void RestartAs(const netid& id) override {
        calls.push_back("restart as " + id.peerid);
        ReportStatisticClient::Destroy();
    }

    std::vector<std::string> calls;
};

class ReportStatisticClientTest : public test::adapter_fixture {
public:
    ReportStatisticClientTest() {
        GetLocalNodeInfo().global_netid = node("ME", {1, 2}, 1); // an SN
        set_overlay_network(&network);
    }
    ~ReportStatisticClientTest() override {
        ReportStatisticClient::Destroy();
        run_until_idle();
        set_overlay_network(nullptr);
        CmdStatisticRecorder::Destroy();
        P2pNetWorkSetting::destroy();
        LocalNodeInfo::destroy();
    }

    void make_client() {
        ReportStatisticClient::Instance([this] {
            test::memory_stream_pair& made = servers.emplace_back(test::printed_seed(), 3);
            if (prepare) prepare(made);
            return made.first->device();
        });
    }

    /// The commands that the newest connection has carried since the last call, whole.
    std::vector<test::byte_vector> reports() {
        run_until_idle();
        if (servers.empty()) return {};
        const test::byte_vector more = servers.back().second->read();
        pending.insert(pending.end(), more.begin(), more.end());
        std::vector<test::byte_vector> whole;
        while (pending.size() >= 12) {
            const std::size_t size = 12 + overlay::peek_command_length(pending);
            if (pending.size() < size) break;
            whole.emplace_back(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        }
        return whole;
    }
    std::vector<std::uint16_t> report_ids() {
        std::vector<std::uint16_t> ids;
        for (const test::byte_vector& report : reports()) ids.push_back(overlay::peek_command_id(report).value_or(0));
        return ids;
    }
    void control(overlay::commandservercontrol& order) {
        const std::vector<std::uint8_t> bytes = overlay::encode_command(order);
        servers.back().second->write(bytes);
        run_until_idle();
    }

    recording_network network;
    std::deque<test::memory_stream_pair> servers;
    std::function<void(test::memory_stream_pair&)> prepare;
    test::byte_vector pending;
};

TEST_F(ReportStatisticClientTest, ASuperNodeSendsEachReportOnceAnInterval) {
    make_client();
    advance(29s);
    EXPECT_THAT(servers, IsEmpty()) << "nothing is due yet";
    advance(1s);
    EXPECT_THAT(report_ids(), ElementsAre(cmd_statistic, sn_state, sn_statistic));
    advance(29s);
    EXPECT_THAT(report_ids(), IsEmpty());
    advance(1s);
    std::vector<std::uint16_t> again = report_ids();
    std::ranges::sort(again);
    EXPECT_THAT(again, ElementsAre(cmd_statistic, sn_statistic, sn_state));
    EXPECT_EQ(servers.size(), 1u) << "the connection stays open";
}

TEST_F(ReportStatisticClientTest, ALeafReportsNothing) {
    GetLocalNodeInfo().global_netid = node("ME", {1, 2}, 2);
    make_client();
    advance(100s);
    EXPECT_THAT(servers, IsEmpty());
}

TEST_F(ReportStatisticClientTest, ReportsCarryWhatTheyDescribe) {
    const auto start = static_cast<std::uint32_t>(platform::calendar_time().time_since_epoch().count());
    CmdStatisticRecorder& counts = CmdStatisticRecorder::Instance();
    counts.count_received(10);
    counts.count_received(20);
    counts.count_sent(5);
    counts.count_relayed(7);
    counts.count_relay_answer(3);
    overlay::cmdstatistic ping;
    ping.commandid = 267;
    ping.sendnum = 4;
    counts.add(ping);
    make_client();
    advance(30s);
    const std::vector<test::byte_vector> sent = reports();
    ASSERT_EQ(sent.size(), 3u);

    overlay::commandpeercmdstatistic statistics;
    ASSERT_TRUE(statistics.parse(sent[0]));
    EXPECT_EQ(statistics.mynetid.peerid, "ME");
    ASSERT_EQ(statistics.cmdstatistic.size(), 1u);
    EXPECT_EQ(statistics.cmdstatistic[0].commandid, 267);
    EXPECT_EQ(statistics.cmdstatistic[0].sendnum, 4u);

    overlay::commandsnstate state;
    ASSERT_TRUE(state.parse(sent[1]));
    EXPECT_EQ(state.mynetid.peerid, "ME");
    ASSERT_EQ(state.parentnetid.size(), 2u);
    EXPECT_EQ(state.parentnetid[1].peerid, "SN2");
    EXPECT_EQ(state.childrennum, 17u);

    overlay::commandsnstatistic traffic;
    ASSERT_TRUE(traffic.parse(sent[2]));
    EXPECT_EQ(traffic.starttime, start);
    EXPECT_EQ(traffic.endtime, start + 30);
    EXPECT_EQ(traffic.recvcmdnum, 2u);
    EXPECT_EQ(traffic.recvcmdbyte, 30u);
    EXPECT_EQ(traffic.sendcmdnum, 1u);
    EXPECT_EQ(traffic.sendcmdbyte, 5u);
    EXPECT_EQ(traffic.relaycmdnum, 1u);
    EXPECT_EQ(traffic.relaycmdbyte, 7u);
    EXPECT_EQ(traffic.relayrespcmdnum, 1u);
    EXPECT_EQ(counts.received().count + counts.sent().count + counts.relayed().count, 0u)
        << "the traffic starts again from the report";
    std::vector<overlay::cmdstatistic> left;
    counts.take_all(left);
    EXPECT_THAT(left, IsEmpty()) << "the report took the aggregates";
}

TEST_F(ReportStatisticClientTest, WithoutKeepaliveTheServersWaitIsCutToAnHour) {
    make_client();
    advance(30s);
    ASSERT_EQ(report_ids().size(), 3u);
    overlay::commandservercontrol order;
    order.keepalive = 0;
    order.nextconnectinterval = 7200;
    control(order);
    EXPECT_TRUE(servers.back().first->is_closed());
    advance(3600s);
    EXPECT_EQ(servers.size(), 1u);
    advance(30s);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_THAT(report_ids(), ElementsAre(cmd_statistic, sn_state, sn_statistic));
}

TEST_F(ReportStatisticClientTest, WaitingReportsGoOutOverTheNextConnection) {
    const struct {
        const char* what;
        std::function<void(test::memory_stream_pair&)> prepare;
        std::function<void(test::memory_stream_end&)> server;
    } cases[] = {
        {"connection refused", [](test::memory_stream_pair& made) { made.first->fail(111); }, {}},
        {"stream that ends", {}, [](test::memory_stream_end& server) { server.shut_down(); }},
        {"answer that is no control",
         {},
         [](test::memory_stream_end& server) { server.write(test::hex("00000000 00000000 06000000 1701 00000000")); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        ReportStatisticClient::Destroy();
        servers.clear();
        pending.clear();
        prepare = test.prepare;
        make_client();
        advance(30s);
        prepare = {};
        if (test.server) {
            ASSERT_EQ(report_ids().size(), 3u);
            test.server(*servers.back().second);
            run_until_idle();
        }
        EXPECT_TRUE(servers.back().first->is_closed());
        advance(30s);
        ASSERT_EQ(servers.size(), 2u);
        EXPECT_THAT(report_ids(), ElementsAre(cmd_statistic, sn_state, sn_statistic));
    }
}

TEST_F(ReportStatisticClientTest, TheServersOrdersGoToTheNetwork) {
    const struct {
        const char* what;
        bool local_ssn;
        std::function<void(overlay::commandservercontrol&)> order;
        std::vector<std::string> calls;
    } cases[] = {
        {"promote",
         false,
         [](overlay::commandservercontrol& order) {
             order.promoteother.push_back(node("P1", {1, 2, 3}, 2));
             order.promoteother.push_back(node("P2", {4, 5}, 2));
         },
         {"promote 1.2 P1", "promote 4.5 P2"}},
        {"blacklist",
         false,
         [](overlay::commandservercontrol& order) { order.blacklistnetid.push_back(node("B1", {1, 2}, 1)); },
         {"drop B1"}},
        {"degrade", false, [](overlay::commandservercontrol& order) { order.degradeyourself = 1; }, {"restart"}},
        {"new netid",
         false,
         [](overlay::commandservercontrol& order) {
             order.changeyournetid.push_back(node("N1", {7}, 1));
             order.changeyournetid.push_back(node("N2", {8}, 1));
         },
         {"restart as N1"}},
        {"degrade with a new netid",
         false,
         [](overlay::commandservercontrol& order) {
             order.degradeyourself = 1;
             order.changeyournetid.push_back(node("N1", {7}, 1));
         },
         {"restart as N1"}},
        {"the local SSN stays",
         true,
         [](overlay::commandservercontrol& order) {
             order.degradeyourself = 1;
             order.changeyournetid.push_back(node("N1", {7}, 1));
             order.blacklistnetid.push_back(node("B1", {1, 2}, 1));
         },
         {"drop B1"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        ReportStatisticClient::Destroy();
        network.calls.clear();
        GetLocalNodeInfo().is_local_ssn = test.local_ssn;
        make_client();
        advance(30s);
        ASSERT_EQ(report_ids().size(), 3u);
        overlay::commandservercontrol order;
        order.keepalive = 1;
        test.order(order);
        control(order);
        EXPECT_EQ(network.calls, test.calls);
        const bool restarted = !test.calls.empty() && test.calls.back().starts_with("restart");
        EXPECT_EQ(ReportStatisticClient::existing() == nullptr, restarted);
        if (!restarted) {
            EXPECT_FALSE(servers.back().first->is_closed()) << "keepalive holds the connection";
        }
    }
}

TEST_F(ReportStatisticClientTest, WithoutANetworkObjectOrdersAreDropped) {
    set_overlay_network(nullptr);
    make_client();
    advance(30s);
    const std::vector<test::byte_vector> sent = reports();
    ASSERT_EQ(sent.size(), 3u);
    overlay::commandsnstate state;
    ASSERT_TRUE(state.parse(sent[1]));
    EXPECT_THAT(state.parentnetid, IsEmpty());
    overlay::commandservercontrol order;
    order.keepalive = 1;
    order.degradeyourself = 1;
    order.promoteother.push_back(node("P1", {1, 2, 3}, 2));
    control(order);
    EXPECT_NE(ReportStatisticClient::existing(), nullptr);
    EXPECT_THAT(network.calls, IsEmpty());
}

} // namespace
} // namespace vantrel
