#include "overlay/lookup/sn_cache.h"
#include "overlay/node/node_fixture.h"
#include "overlay/stats/report_statistic_client.h"

#include <gmock/gmock.h>

#include <functional>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using namespace overlay;

std::vector<std::string> peers_of(const repeated_ptr_field<netid>& ids) {
    std::vector<std::string> names;
    for (const netid& id : ids) names.push_back(id.peerid);
    return names;
}

class upkeep_test : public node_test {};

TEST_F(upkeep_test, ConnectionSilentForTwicePingPeriodStaysOneSecondMoreIsDropped) {
    for (const auto& [silence, kept] : {std::pair{90s, true}, std::pair{91s, false}}) {
        make_node(make_netid({1, 2}, 2, "own", 15555));
        dial(peer(addressed({1, 2}, 1, "sn-" + std::to_string(silence.count()))));
        wait(silence);
        node->OnTick();
        EXPECT_EQ(node->sns().size(), kept ? 1u : 0u) << silence.count();
    }
}

TEST_F(upkeep_test, EachPositionPingsItsUpperNeighboursAfterThePingPeriod) {
    struct ping_case {
        std::string name;
        netid own;
        bool sibling; ///< the neighbour is a level-0 sibling rather than an SN
        std::uint8_t needsnlist, needsncache;
    };
    const ping_case cases[] = {
        {"leaf", make_netid({1, 2}, 2, "own", 15555), false, 1, 1},
        {"sn", make_netid({1, 2, 3}, 1, "own", 15555), false, 1, 1},
        {"top of the lowest SN level", make_netid({1}, 0, "own", 15555), true, 0, 0},
        {"top", make_netid({1, 2}, 0, "own", 15555), true, 0, 0},
    };
    for (const ping_case& test : cases) {
        SCOPED_TRACE(test.name);
        make_node(test.own);
        fake_peer& upper = peer(addressed(test.sibling ? std::initializer_list<std::uint32_t>{1}
                                                       : std::initializer_list<std::uint32_t>{1, 2},
                                          test.sibling ? 0 : 1, test.name));
        if (test.sibling) {
            accept(upper);
        } else {
            dial(upper);
        }
        wait(44s);
        node->OnTick();
        pump();
        EXPECT_EQ(upper.count_of<commandping>(), 0u);
        wait(1s);
        node->OnTick();
        pump();
        ASSERT_EQ(upper.count_of<commandping>(), 1u);
        const commandping& ping = *upper.last_of<commandping>();
        EXPECT_EQ(ping.netid, test.own);
        EXPECT_EQ(ping.needsnlist, test.needsnlist);
        EXPECT_EQ(ping.needsibilinglist, 0);
        EXPECT_EQ(ping.needsncache, test.needsncache);
    }
}

/// A level-0 SN of field 1 with siblings, which the first of them pings for the others.
class sibling_paging_test : public node_test {
public:
    fake_peer& top_with_siblings(std::size_t count, const std::string& prefix) {
        make_node(addressed({1}, 0, "own"));
        fake_peer& pinger = peer(addressed({1}, 0, prefix + "pinger"));
        accept(pinger);
        for (std::size_t i = 0; i < count; ++i) accept(peer(addressed({1}, 0, prefix + std::to_string(i))));
        return pinger;
    }
};

TEST_F(sibling_paging_test, SiblingsComeInPagesOfTenInNetidOrder) {
    struct paging_case {
        std::size_t siblings;
        std::vector<std::pair<std::size_t, std::uint8_t>> pages; ///< netids and sibilingfinish of each answer
    };
    const paging_case cases[] = {
        {25, {{10, 0}, {10, 0}, {5, 1}}},
        {20, {{10, 0}, {10, 1}}},
        {3, {{3, 1}}},
    };
    for (const paging_case& test : cases) {
        const std::string prefix = std::to_string(test.siblings) + "-";
        fake_peer& pinger = top_with_siblings(test.siblings, prefix);
        commandping ping;
        ping.netid = pinger.id;
        ping.needsibilinglist = 1;
        std::vector<std::string> listed;
        for (const auto& [netids, finish] : test.pages) {
            pinger.send(ping);
            const commandpingresp* answer = pinger.last_of<commandpingresp>();
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(answer->yoursibilinglist.size(), netids) << test.siblings;
            EXPECT_EQ(answer->sibilingfinish, finish) << test.siblings;
            for (const std::string& name : peers_of(answer->yoursibilinglist)) listed.push_back(name);
            ping.beginnetid = answer->yoursibilinglist[answer->yoursibilinglist.size() - 1];
        }
        EXPECT_EQ(listed.size(), test.siblings);
        EXPECT_TRUE(std::ranges::is_sorted(listed)) << "netid order, and each once";
        EXPECT_EQ(std::ranges::adjacent_find(listed), listed.end());
    }
}

TEST_F(sibling_paging_test, AnswerHoldsAtMostTenNetidsInAll) {
    // A child SN of subtree 1.5 that asks for its SNs and its siblings among twelve others of its subtree.
    make_node(addressed({1}, 0, "own"));
    fake_peer& pinger = peer(addressed({1, 5}, 1, "pinger"));
    accept(pinger);
    for (int i = 0; i < 12; ++i) accept(peer(addressed({1, 5}, 1, "c" + std::to_string(10 + i))));
    commandping ping;
    ping.netid = pinger.id;
    ping.needsnlist = 1;
    ping.needsibilinglist = 1;
    ping.needsncache = 1;
    pinger.send(ping);
    const commandpingresp* answer = pinger.last_of<commandpingresp>();
    ASSERT_NE(answer, nullptr);
    EXPECT_THAT(peers_of(answer->yoursnlist), testing::ElementsAre("own"));
    EXPECT_EQ(answer->yoursibilinglist.size(), 9u);
    EXPECT_EQ(answer->sibilingfinish, 0);
    EXPECT_EQ(answer->sncache.size(), 0u);
}

TEST_F(upkeep_test, SnAsksForTheNextPageOnlyAfterAPageWithSiblings) {
    make_node(addressed({1, 2, 3}, 1, "own"));
    fake_peer& sn = peer(addressed({1}, 0, "A"));
    dial(sn);
    commandpingresp page;
    page.mynetid = sn.id;
    page.yoursibilinglist.push_back(addressed({1, 7}, 1, "S1"));
    page.yoursibilinglist.push_back(addressed({1, 8}, 1, "S2"));
    sn.send(page);
    EXPECT_EQ(node->siblings().size(), 2u);
    EXPECT_EQ(node->siblings().front()->socket(), nullptr);
    ASSERT_EQ(sn.count_of<commandping>(), 1u);
    EXPECT_EQ(sn.last_of<commandping>()->needsibilinglist, 1);
    EXPECT_EQ(sn.last_of<commandping>()->beginnetid.peerid, "S2");

    commandpingresp empty;
    empty.mynetid = sn.id;
    sn.send(empty);
    EXPECT_EQ(sn.count_of<commandping>(), 1u) << "an empty page has no end to go on from";
}

TEST_F(upkeep_test, PingAnswerWithSnsDialsThoseNotYetKnown) {
    make_node(make_netid({1, 2}, 2, "own", 15555));
    fake_peer& first = peer(addressed({1, 2}, 1, "first"));
    dial(first);
    fake_peer& second = peer(addressed({1, 2}, 1, "second"));
    commandpingresp answer;
    answer.mynetid = first.id;
    answer.yoursnlist.push_back(first.id);
    answer.yoursnlist.push_back(second.id);
    first.send(answer);
    EXPECT_EQ(first.connects_seen, 1);
    EXPECT_EQ(second.connects_seen, 1);
    EXPECT_EQ(node->sns().size(), 2u);
}

TEST_F(upkeep_test, TopSnDialsAndCachesTheTopSiblingsThatAPingAnswerNames) {
    make_node(addressed({1}, 0, "own"));
    fake_peer& known = peer(addressed({1}, 0, "known"));
    dial(known);
    fake_peer& unknown = peer(addressed({1}, 0, "unknown"));
    commandpingresp answer;
    answer.mynetid = known.id;
    answer.yoursibilinglist.push_back(known.id);
    answer.yoursibilinglist.push_back(node->own_netid());
    answer.yoursibilinglist.push_back(unknown.id);
    answer.sibilingfinish = 1;
    known.send(answer);
    EXPECT_EQ(known.connects_seen, 1) << "a live sibling is not dialled again";
    EXPECT_EQ(unknown.connects_seen, 1);
    EXPECT_EQ(node->siblings().size(), 2u);
    EXPECT_TRUE(cached(unknown.id));
}

TEST_F(upkeep_test, PingOnlyFromAChildOrATopSiblingIsAnswered) {
    struct ping_case {
        std::string name;
        netid own;
        netid pinger;
        bool dialled; ///< the pinger is one of the node's SNs rather than a node that handshook with it
        bool answered;
    };
    const ping_case cases[] = {
        {"sibling", addressed({1}, 0, "own"), addressed({1}, 0, "s"), false, true},
        {"child", addressed({1}, 0, "own"), make_netid({1}, 1, "c"), false, true},
        {"top of another field", addressed({1}, 0, "own"), addressed({2}, 0, "t"), false, false},
        {"own SN", addressed({1, 2, 3}, 1, "own"), addressed({1}, 0, "x"), true, false},
    };
    for (const ping_case& test : cases) {
        SCOPED_TRACE(test.name);
        make_node(test.own);
        fake_peer& pinger = peer(test.pinger);
        NodeConnection* connection = test.dialled ? &dial(pinger) : accept(pinger);
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(connection->live());
        commandping ping;
        ping.netid = test.pinger;
        pinger.send(ping);
        EXPECT_EQ(pinger.count_of<commandpingresp>(), test.answered ? 1u : 0u);
        EXPECT_EQ(connection->live(), test.answered);
    }
}

TEST_F(upkeep_test, LostTopSiblingIsReplacedInTheSnsOfTheChildren) {
    make_node(addressed({1}, 0, "own"));
    fake_peer& sibling = peer(addressed({1}, 0, "sibling"));
    accept(sibling);
    fake_peer& child = peer(make_netid({1}, 1, "leaf"));
    accept(child);
    ASSERT_THAT(peers_of(child.last_of<commandhandshakeresp>()->yoursn),
                testing::UnorderedElementsAre("own", "sibling"));

    sibling.close();
    EXPECT_EQ(node->siblings().front()->state, connection_state::dead);
    ASSERT_EQ(child.count_of<commandchangesn>(), 1u);
    EXPECT_THAT(peers_of(child.last_of<commandchangesn>()->yoursnlist), testing::ElementsAre("own"));
}

TEST_F(upkeep_test, SiblingNotHeardOfForTwelveMinutesIsForgotten) {
    // 2 x ping period + sibling period + cache refresh period: 90 + 600 + 30 seconds.
    for (const auto& [silence, kept] : {std::pair{719s, true}, std::pair{720s, false}}) {
        make_node(addressed({1, 2, 3}, 1, "own"));
        fake_peer& sn = peer(addressed({1}, 0, "A" + std::to_string(silence.count())));
        dial(sn);
        commandsnjoin join;
        join.netid = addressed({1, 7}, 1, "S");
        sn.send(join);
        ASSERT_EQ(node->siblings().size(), 1u);
        node->OnTick(); // the first refresh
        wait(silence);
        node->OnTick();
        EXPECT_EQ(node->siblings().size(), kept ? 1u : 0u) << silence.count();
    }
}

TEST_F(upkeep_test, SnCheckRestartsANodeThatLostEverySn) {
    struct check_case {
        std::string name;
        netid own;
        bool dead_sn; ///< an SN connection, dead, is still listed
        node_state state, after;
        std::uint8_t level_after;
    };
    const check_case cases[] = {
        {"joined leaf", make_netid({1, 2}, 2, "own", 15555), false, node_state::joined, node_state::all_sns_lost, 2},
        {"leaf that dials", make_netid({1, 2}, 2, "own", 15555), false, node_state::sns_found, node_state::all_sns_lost,
         2},
        {"joining leaf", make_netid({1, 2}, 2, "own", 15555), false, node_state::joining, node_state::joining, 2},
        {"leaf with a dead SN", make_netid({1, 2}, 2, "own", 15555), true, node_state::joined, node_state::joined, 2},
        {"sn", make_netid({1, 2, 3}, 1, "own", 15555), false, node_state::joined, node_state::all_sns_lost, 3},
        {"top", make_netid({1, 2}, 0, "own", 15555), false, node_state::joined, node_state::all_sns_lost, 2},
    };
    for (const check_case& test : cases) {
        SCOPED_TRACE(test.name);
        make_node(test.own, test.state);
        if (test.dead_sn) {
            fake_peer& sn = peer(addressed({1, 2}, 1, test.name));
            dial(sn);
            sn.close();
        }
        node->CheckSns();
        EXPECT_EQ(GetLocalNodeInfo().state, test.after);
        EXPECT_EQ(node->own_netid().level, test.level_after);
        EXPECT_EQ(GetLocalNodeInfo().global_netid.level, test.level_after);
    }
}

TEST_F(upkeep_test, SnCheckOnTheLocalSsnDialsTheNearestCachedSns) {
    make_node(addressed({1, 2}, 1, std::string(ssn_peer)), node_state::joined, true);
    fake_peer& top = peer(addressed({1}, 0, "top"));
    SnCache::Instance().Add(top.id);
    node->CheckSns();
    pump();
    EXPECT_EQ(top.count_of<commandhandshake>(), 1u);
    EXPECT_EQ(GetLocalNodeInfo().state, node_state::joined);
}

TEST_F(upkeep_test, LeafReportsItsCommandStatisticsToItsLatestSn) {
    make_node(make_netid({1, 2}, 2, "own", 15555));
    fake_peer& first = peer(addressed({1, 2}, 1, "first"));
    fake_peer& latest = peer(addressed({1, 2}, 1, "latest"));
    dial(first);
    dial(latest);
    wait(45s);
    node->OnTick();
    pump();
    commandpingresp answer;
    answer.mynetid = first.id;
    first.send(answer);

    node->ReportStatistics();
    pump();
    EXPECT_EQ(first.count_of<commandpeercmdstatistic>(), 0u);
    ASSERT_EQ(latest.count_of<commandpeercmdstatistic>(), 1u);
    const commandpeercmdstatistic& report = *latest.last_of<commandpeercmdstatistic>();
    EXPECT_EQ(report.mynetid, node->own_netid());
    ASSERT_EQ(report.cmdstatistic.size(), 1u);
    EXPECT_EQ(report.cmdstatistic[0].commandid, static_cast<std::uint16_t>(overlay_command_id::ping));
    EXPECT_EQ(report.cmdstatistic[0].sendnum, 1u);
    EXPECT_EQ(report.cmdstatistic[0].recvnum, 1u);
}

TEST_F(upkeep_test, SnReportsThroughTheStatisticsClient) {
    make_node(addressed({1, 2, 3}, 1, "own"));
    node->ReportStatistics();
    EXPECT_NE(ReportStatisticClient::existing(), nullptr);
}

} // namespace
} // namespace vantrel::test
