#include "overlay/common/p2p_network_setting.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/node/node_fixture.h"

#include <gmock/gmock.h>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using namespace overlay;

std::vector<std::string> peers_of(const repeated_ptr_field<netid>& ids) {
    std::vector<std::string> names;
    for (const netid& id : ids) names.push_back(id.peerid);
    return names;
}

/// An SN of level 1 in field 1.2, attached to a top SN of field 1.
class promotion_test : public node_test {
public:
    fake_peer& sn_of_level_one(node_state state = node_state::joined, bool local_ssn = false) {
        make_node(addressed({1, 2, 3}, 1, local_ssn ? std::string(ssn_peer) : "own"), state, local_ssn);
        fake_peer& top = peer(addressed({1}, 0, "top"));
        dial(top);
        return top;
    }
    /// A leaf child that is public and reachable over TCP.
    fake_peer& reachable_child(const std::string& name) {
        fake_peer& child = peer(make_netid({1, 2}, 2, name, 15555, listening.port()), fresh_endpoint());
        NodeConnection* accepted = accept(child, listening.port());
        EXPECT_TRUE(accepted && run_until([&] { return accepted->tcp_reachable; }));
        return child;
    }
    fake_peer& nated_child(const std::string& name) {
        fake_peer& child = peer(make_netid({1, 2}, 2, name));
        accept(child);
        return child;
    }
    /// Siblings in other fields of level 1, which serve none of the node's children.
    void siblings_told_by(fake_peer& top, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            commandsnjoin join;
            join.netid = addressed({1, static_cast<std::uint32_t>(10 + i)}, 1, "sibling" + std::to_string(i));
            top.send(join);
        }
    }

    tcp_port listening;
};

TEST_F(promotion_test, ChildIsPromotedWhenThereAreTooManyChildrenOrTooFewSiblings) {
    set_overlay_setting("ToPromoteChildSize", 3);
    set_overlay_setting("ToPromoteChildInterval", 1);
    struct rule_case {
        std::size_t children, siblings;
        bool promoted;
    };
    const rule_case cases[] = {{4, 4, true}, {3, 4, false}, {3, 3, true}};
    for (const rule_case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.children << " children, " << test.siblings << " siblings");
        fake_peer& top = sn_of_level_one();
        const std::string prefix = std::to_string(test.children) + std::to_string(test.siblings);
        fake_peer& promotable = reachable_child(prefix + "-reachable");
        for (std::size_t i = 1; i < test.children; ++i) nated_child(prefix + "-" + std::to_string(i));
        siblings_told_by(top, test.siblings);
        ASSERT_EQ(node->siblings().size(), test.siblings);
        wait(2s);
        node->OnTick();
        pump();
        ASSERT_EQ(promotable.count_of<commandpromote>(), test.promoted ? 1u : 0u);
        if (!test.promoted) continue;
        const commandpromote& promote = *promotable.last_of<commandpromote>();
        EXPECT_EQ(promote.yournewlevel, 1);
        EXPECT_THAT(peers_of(promote.yourparentsn), testing::ElementsAre("top"));
        EXPECT_TRUE(logged("send COMMAND_PROMOTE to:\r\n\tnetid={[1.2],2," + prefix + "-reachable,"));
    }
}

TEST_F(promotion_test, ChildMustBeOlderThanThePromotionAgeUnlessTheLocalSsnWaivesIt) {
    set_overlay_setting("PingInterval", 10'000); // nothing falls silent meanwhile
    struct age_case {
        std::string name;
        bool local_ssn;
        std::int32_t immediately;
        std::chrono::seconds age;
        bool promoted;
    };
    const age_case cases[] = {
        {"600 s", false, 1, 600s, false},
        {"601 s", false, 1, 601s, true},
        {"new, on the SSN", true, 1, 0s, true},
        {"new, on the SSN that waits", true, 0, 0s, false},
        {"601 s, on the SSN that waits", true, 0, 601s, true},
    };
    for (const age_case& test : cases) {
        SCOPED_TRACE(test.name);
        P2pNetWorkSetting::destroy();
        set_overlay_setting("SsnPromoteImmediately", test.immediately);
        sn_of_level_one(node_state::joined, test.local_ssn);
        fake_peer& child = reachable_child(test.name);
        wait(test.age);
        node->OnTick();
        pump();
        EXPECT_EQ(child.count_of<commandpromote>(), test.promoted ? 1u : 0u);
    }
}

TEST_F(promotion_test, PromotionAcceptedAtLevelThreeTellsTheOldNeighboursToQuit) {
    make_node(addressed({1, 2, 3, 4}, 3, "own"));
    fake_peer& first = peer(addressed({1, 2, 3}, 2, "first"));
    fake_peer& second = peer(addressed({1, 2, 3}, 2, "second"));
    dial(first);
    dial(second);
    fake_peer& child = peer(make_netid({1, 2, 3, 4}, 4, "child"));
    accept(child);
    commandsnjoin join;
    join.netid = addressed({1, 2, 3, 9}, 3, "sibling");
    first.send(join);
    ASSERT_EQ(node->siblings().size(), 1u);

    fake_peer& parent = peer(addressed({1, 2}, 1, "parent"));
    commandpromote promote;
    promote.yournewlevel = 2;
    promote.yourparentsn.push_back(parent.id);
    first.send(promote);

    ASSERT_NE(first.last_of<commandpromoteresp>(), nullptr);
    EXPECT_EQ(first.last_of<commandpromoteresp>()->result, 0);
    for (const fake_peer* told : {&first, &second, &child}) {
        ASSERT_EQ(told->count_of<commandquit>(), 1u) << told->id.peerid;
        EXPECT_EQ(told->last_of<commandquit>()->yoursn.size(), 0u) << told->id.peerid;
    }
    for (const connection_list* list : {&node->sns(), &node->children()}) {
        for (const auto& old : *list) {
            EXPECT_EQ(old->live(), old->remote.peerid == "parent") << old->remote.peerid;
        }
    }
    EXPECT_TRUE(node->siblings().empty());
    EXPECT_EQ(node->own_netid().level, 2);
    EXPECT_EQ(GetLocalNodeInfo().global_netid.level, 2);
    ASSERT_EQ(rekeys.size(), 1u);
    EXPECT_EQ(rekeys[0], (std::pair{intarray{1, 2, 3, 4}, intarray{1, 2, 3}}));
    EXPECT_EQ(parent.count_of<commandhandshake>(), 1u);
    EXPECT_TRUE(logged("receive COMMAND_PROMOTE from:\r\n\tnetid={[1.2.3],2,first,"));
    EXPECT_TRUE(logged("accept promotion, my netid now is:\r\n\tnetid={[1.2.3.4],2,own,"));
}

TEST_F(promotion_test, PromotionIsRefusedOnTheSsnAndWithoutParentsForAnotherLevel) {
    struct refusal_case {
        std::string name;
        bool local_ssn;
        std::uint8_t new_level;
        bool with_parent;
        std::uint8_t result;
    };
    const refusal_case cases[] = {
        {"on the local SSN", true, 0, true, 1},
        {"no parents, a level that is not one below", false, 0, false, 1},
        // Both conditions, as peers have always read them: one level below alone lets it through.
        {"no parents, one level below", false, 2, false, 0},
    };
    for (const refusal_case& test : cases) {
        SCOPED_TRACE(test.name);
        fake_peer& top = sn_of_level_one(node_state::joined, test.local_ssn);
        commandpromote promote;
        promote.yournewlevel = test.new_level;
        if (test.with_parent) promote.yourparentsn.push_back(addressed({1}, 0, "parent-" + test.name));
        top.send(promote);
        ASSERT_NE(top.last_of<commandpromoteresp>(), nullptr);
        EXPECT_EQ(top.last_of<commandpromoteresp>()->result, test.result);
        EXPECT_EQ(node->own_netid().level, test.result == 0 ? 0 : 1);
    }
}

TEST_F(promotion_test, PromoteFromAnyoneButAnSnIsRefusedUnanswered) {
    sn_of_level_one();
    fake_peer& child = nated_child("child");
    commandpromote promote;
    promote.yournewlevel = 0;
    promote.yourparentsn.push_back(addressed({1}, 0, "parent"));
    child.send(promote);
    EXPECT_EQ(child.count_of<commandpromoteresp>(), 0u);
    EXPECT_FALSE(node->children().front()->live());
    EXPECT_EQ(node->own_netid().level, 1);
}

TEST_F(promotion_test, SnJoinCountsOnlyFromAnSnAndChangesTheSnsOfTheChildren) {
    fake_peer& top = sn_of_level_one();
    fake_peer& child = nated_child("child");

    const netid other_field = addressed({1, 5}, 1, "other");
    commandsnjoin from_child;
    from_child.netid = other_field;
    child.send(from_child);
    EXPECT_TRUE(node->siblings().empty()) << "a child does not announce SNs";

    commandsnjoin join;
    join.netid = addressed({1, 2, 7}, 1, "replica"); // serves this node's field too
    top.send(join);
    top.send(join);
    ASSERT_EQ(node->siblings().size(), 1u);
    EXPECT_EQ(node->siblings().front()->socket(), nullptr);
    ASSERT_EQ(child.count_of<commandchangesn>(), 1u);
    EXPECT_THAT(peers_of(child.last_of<commandchangesn>()->yoursnlist),
                testing::UnorderedElementsAre("own", "replica"));

    commandsnquit quit;
    quit.netid = join.netid;
    top.send(quit);
    EXPECT_TRUE(node->siblings().empty());
    ASSERT_EQ(child.count_of<commandchangesn>(), 2u);
    EXPECT_THAT(peers_of(child.last_of<commandchangesn>()->yoursnlist), testing::ElementsAre("own"));
}

TEST_F(promotion_test, SnThatLeavesOrChangesPointsToOtherSns) {
    struct leave_case {
        std::string name;
        bool quit; ///< else a change of SNs
        bool sender_listed;
        bool sender_live;
    };
    const leave_case cases[] = {
        {"quit", true, false, false},
        {"change without the sender", false, false, false},
        {"change with the sender", false, true, true},
    };
    for (const leave_case& test : cases) {
        SCOPED_TRACE(test.name);
        fake_peer& top = sn_of_level_one();
        fake_peer& next = peer(addressed({1}, 0, "next-" + test.name));
        repeated_ptr_field<netid> named;
        named.push_back(next.id);
        if (test.sender_listed) named.push_back(top.id);
        if (test.quit) {
            commandquit quit;
            quit.yoursn = named;
            top.send(quit);
        } else {
            commandchangesn change;
            change.yoursnlist = named;
            top.send(change);
        }
        EXPECT_EQ(next.count_of<commandhandshake>(), 1u);
        EXPECT_EQ(top.connects_seen, 1) << "the sender is not dialled again";
        EXPECT_EQ(connection_to(node->sns(), top)->live(), test.sender_live);
    }
}

TEST_F(promotion_test, NewAndLeavingSnsAreAnnouncedToTheSnsOfTheirSubtree) {
    make_node(addressed({1}, 0, "own"));
    fake_peer& same = peer(addressed({1, 5}, 1, "same"));
    fake_peer& elsewhere = peer(addressed({1, 6}, 1, "elsewhere"));
    fake_peer& leaf = peer(make_netid({1}, 1, "leaf"));
    for (fake_peer* child : {&same, &elsewhere, &leaf}) accept(*child);

    fake_peer& added = peer(addressed({1, 5}, 1, "added"));
    accept(added);
    ASSERT_EQ(same.count_of<commandsnjoin>(), 1u);
    EXPECT_EQ(same.last_of<commandsnjoin>()->netid, added.id);
    EXPECT_EQ(elsewhere.count_of<commandsnjoin>(), 0u);
    EXPECT_EQ(leaf.count_of<commandsnjoin>(), 0u);
    EXPECT_EQ(added.count_of<commandsnjoin>(), 0u);

    commandquit quit;
    added.send(quit);
    ASSERT_EQ(same.count_of<commandsnquit>(), 1u);
    EXPECT_EQ(same.last_of<commandsnquit>()->netid, added.id);
    EXPECT_EQ(elsewhere.count_of<commandsnquit>(), 0u);

    // A child SN whose connection just closes has left as well.
    fake_peer& dropped = peer(addressed({1, 5}, 1, "dropped"));
    accept(dropped);
    ASSERT_TRUE(cached(dropped.id));
    dropped.close();
    ASSERT_EQ(same.count_of<commandsnquit>(), 2u);
    EXPECT_EQ(same.last_of<commandsnquit>()->netid, dropped.id);
    EXPECT_EQ(elsewhere.count_of<commandsnquit>(), 0u);
    EXPECT_FALSE(cached(dropped.id));
}

TEST_F(promotion_test, NetworkObjectPromotesAndDropsByPeerIdAndNetid) {
    sn_of_level_one();
    fake_peer& nated = nated_child("nated");
    EXPECT_EQ(node->PromoteChildByPeerId("nated"), -1) << "a child without an address is not promoted";
    EXPECT_EQ(node->PromoteChildByPeerId("nobody"), -1);

    fake_peer& seen = peer(make_netid({1, 2}, 2, "seen", 15555));
    accept(seen);
    EXPECT_EQ(node->PromoteChildByPeerId("seen"), 0);
    pump();
    EXPECT_EQ(seen.count_of<commandpromote>(), 1u);

    EXPECT_EQ(node->MarkDead(nated.id), 0);
    EXPECT_FALSE(connection_to(node->children(), nated)->live());
    EXPECT_EQ(node->MarkDead(nated.id), -1) << "only live connections";
    EXPECT_EQ(node->MarkDead(addressed({1, 2, 3}, 2, "stranger")), -1);
}

} // namespace
} // namespace vantrel::test
