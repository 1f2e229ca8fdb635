/*
 * Tests how a node gets into the network and how it lets others in. The joining half drives Join,
 * ConnectToSn and the handling of handshake answers from the side of a newcomer, with fake peers
 * as the SSN and the SNs. The acceptance half turns the roles round: peers handshake with a
 * level-0 node, and the tests read its answer, its children and siblings, and the address it
 * records. Packets move only while a fixture call pumps, so counts are checked after a pump, send,
 * dial or accept, and a peer must exist before the node dials it.
 */
#include "overlay/node/node_fixture.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/ring_keys.h"

#include <gmock/gmock.h>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using namespace overlay;

// Keeps the order of the ids, so a comparison also checks the order in which SNs were named.
std::vector<std::string> peers_of(const repeated_ptr_field<netid>& ids) {
    std::vector<std::string> names;
    for (const netid& id : ids) names.push_back(id.peerid);
    return names;
}

class joining_test : public node_test {};

TEST_F(joining_test, JoinWithNothingRememberedAsksTheSsnAndDialsTheSnsItNames) {
    ZrNode& own = make_node(make_netid({1, 2}, 2, "own", 15555), node_state::initial);
    fake_peer& ssn = peer(make_netid({}, 0, std::string(ssn_peer), ssn_port));
    // The empty list means that no SNs are remembered. The SSN is found through the address that
    // make_node put in the SN cache, which is why its peer has to sit at ssn_port.
    own.Join({});
    // Checked before the pump: the state changes within Join itself, not when an answer arrives.
    EXPECT_EQ(GetLocalNodeInfo().state, node_state::joining);
    pump();
    EXPECT_EQ(ssn.connects_seen, 1);
    EXPECT_TRUE(unanswered.empty()) << "only the SSN is tried";
    ASSERT_EQ(ssn.count_of<commandgetsn>(), 1u);
    EXPECT_EQ(ssn.last_of<commandgetsn>()->requestnetid, own.own_netid());
    EXPECT_TRUE(logged("begin to join net,my netid is:\r\n\tnetid={[1.2],2,own,"));

    // Both peers have to exist before the SSN's answer is sent, because the node dials them while
    // that send is pumped; otherwise the connects would land in unanswered.
    fake_peer& a = peer(addressed({1}, 0, "A"));
    fake_peer& b = peer(addressed({1}, 0, "B"));
    commandgetsnresp found;
    // In this answer 1 means that SNs were found, whereas in a handshake answer 0 is success and 1
    // a refusal.
    found.result = 1;
    found.requestsn.push_back(a.id);
    found.requestsn.push_back(b.id);
    ssn.send(found);
    EXPECT_EQ(GetLocalNodeInfo().state, node_state::sns_found);
    EXPECT_EQ(own.sns().size(), 2u);
    EXPECT_EQ(a.count_of<commandhandshake>(), 1u);
    EXPECT_EQ(b.count_of<commandhandshake>(), 1u);
}

TEST_F(joining_test, JoinThatFindsNoSnLeavesTheLookupFailed) {
    ZrNode& own = make_node(make_netid({1, 2}, 2, "own", 15555), node_state::initial);
    // The SSN is there and sees the connects but stays silent, so the lookup can end only by
    // running out of time, which it does within the 91 seconds waited below.
    peer(make_netid({}, 0, std::string(ssn_peer), ssn_port)).answers_connects = false;
    own.Join({});
    wait(91s);
    EXPECT_EQ(GetLocalNodeInfo().state, node_state::sn_lookup_failed);
    EXPECT_TRUE(own.sns().empty());
}

TEST_F(joining_test, ConnectToSnDialsOnlyAnotherNodeWithOneAddress) {
    ZrNode& own = make_node(make_netid({1, 2}, 2, "own", 15555));
    netid two = addressed({1}, 0, "two");
    two.add_ipport({loopback.network_order(), 23999, 0});
    struct dial_case {
        netid id;
        int result;
        int connects;
    };
    // A result of 0 does not prove that a dial took place: the netid without an address gives 0 as
    // well, and only the connect count tells the two apart. Two addresses give 2 and the node's
    // own netid gives 1, both without a connect.
    const dial_case cases[] = {
        {addressed({1}, 0, "one"), 0, 1},
        {two, 2, 0},
        {make_netid({1}, 0, "none"), 0, 0},
        {own.own_netid(), 1, 0},
    };
    for (const dial_case& test : cases) {
        // A peer is put even where no dial is expected, so that a wrong connect is counted: "two"
        // gets one at its first address and the node's own netid one at port 15555.
        fake_peer& at = peer(test.id);
        EXPECT_EQ(own.ConnectToSn(test.id), test.result) << test.id.peerid;
        pump();
        EXPECT_EQ(at.connects_seen, test.connects) << test.id.peerid;
    }
    EXPECT_EQ(own.sns().size(), 1u);
    EXPECT_TRUE(logged("try to connect my sn: 127.0.0.1:"));
}

// The choice of list follows the level of the node that dials: the same call by a level-2 node
// fills sns() instead.
TEST_F(joining_test, LevelZeroNodeKeepsItsSnsAmongItsSiblings) {
    ZrNode& own = make_node(addressed({1}, 0, "own"));
    dial(peer(addressed({1}, 0, "A")));
    EXPECT_TRUE(own.sns().empty());
    EXPECT_EQ(own.siblings().size(), 1u);
}

TEST_F(joining_test, HandshakeAnswerDecidesTheLeafsAddressAndItsJoin) {
    struct answer_case {
        std::uint8_t result;
        bool with_address;
        node_state state;
        bool live;
        std::size_t own_addresses;
    };
    // The node starts with one address, port 15555. A refusal leaves it, so the count stays 1; an
    // accepted answer with an address replaces it by port 30001, again 1; an accepted answer
    // without one removes it, giving 0. As the count cannot tell the first two apart, the port is
    // checked as well.
    const answer_case cases[] = {
        {1, true, node_state::sns_found, false, 1}, // refused: nothing of it is taken
        {0, true, node_state::joined, true, 1},
        {0, false, node_state::joined, true, 0},
    };
    for (const answer_case& test : cases) {
        SCOPED_TRACE(testing::Message() << "result " << int{test.result} << ", address " << test.with_address);
        ZrNode& own = make_node(make_netid({1, 2}, 2, "own", 15555), node_state::sns_found);
        // The index in the name and the fresh port give each case an SN of its own, since peers of
        // earlier cases stay registered.
        fake_peer& sn = peer(addressed({1, 2}, 1, "sn-" + std::to_string(&test - cases)));
        NodeConnection& connection = dial(sn);
        ASSERT_EQ(sn.count_of<commandhandshake>(), 1u);
        EXPECT_EQ(sn.last_of<commandhandshake>()->mynetid, own.own_netid());

        commandhandshakeresp answer;
        answer.result = test.result;
        // Port 0 leaves the address out. The other address is not loopback, so it can have come
        // only from the answer.
        answer.yournetid = make_netid({1, 2}, 2, "own", test.with_address ? 30001 : 0, 0, {{198, 18, 0, 7}});
        sn.send(answer);
        EXPECT_EQ(GetLocalNodeInfo().state, test.state);
        EXPECT_EQ(connection.live(), test.live);
        ASSERT_EQ(own.own_netid().ipport_size(), test.own_addresses);
        // The process-wide copy of the netid has to change together with the node's.
        EXPECT_EQ(GetLocalNodeInfo().global_netid, own.own_netid());
        if (test.result == 0 && test.with_address) {
            EXPECT_EQ(own.own_netid().ipport(0).port, 30001);
        }
        EXPECT_EQ(logged("handshake resp shows that the remote peer is not my sn"), test.result == 1);
        EXPECT_EQ(logged("successfully join net"), test.result == 0);
        // Empties the event log between cases. Otherwise the refusal logged in the first case
        // would still be found in the second, where logged must be false.
        NetworkEventRecorder::Destroy();
    }
}

// The limit counts the names in the answer, not the new SNs among them: first, own and C use up
// the three, so D and E are left alone although only C was dialled.
TEST_F(joining_test, HandshakeAnswerDialsOnlyTheFirstThreeSnsItNames) {
    ZrNode& own = make_node(make_netid({1, 2}, 2, "own", 15555), node_state::sns_found);
    fake_peer& first = peer(addressed({1, 2}, 1, "first"));
    dial(first);
    // The second entry shares only the peer id with this node and has an address of its own, so it
    // is by the id that it must be recognised.
    std::vector<fake_peer*> named = {&first, &peer(addressed({1, 2}, 1, "own")), &peer(addressed({1, 2}, 1, "C")),
                                     &peer(addressed({1, 2}, 1, "D")), &peer(addressed({1, 2}, 1, "E"))};
    commandhandshakeresp answer;
    for (const fake_peer* sn : named) answer.yoursn.push_back(sn->id);
    first.send(answer);

    // The first is connected already and the second has this node's own peer id: only the third is new.
    std::vector<int> connects;
    for (const fake_peer* sn : named) connects.push_back(sn->connects_seen);
    // The 1 of the first SN is the connect made by dial above; a second dial would make it 2.
    EXPECT_THAT(connects, testing::ElementsAre(1, 0, 1, 0, 0));
    EXPECT_EQ(own.sns().size(), 2u);
}

TEST_F(joining_test, SnThatHearsOfNoSiblingsPingsForThemAtTheNextTick) {
    ZrNode& own = make_node(addressed({1, 2, 3}, 1, "own"), node_state::sns_found);
    fake_peer& sn = peer(addressed({1}, 0, "A"));
    dial(sn);
    commandhandshakeresp answer;
    sn.send(answer);
    // The tick is called by hand, so the test does not depend on the tick interval; the ping
    // leaves the node and reaches the peer in the pump.
    own.OnTick();
    pump();
    ASSERT_EQ(sn.count_of<commandping>(), 1u);
    EXPECT_EQ(sn.last_of<commandping>()->needsibilinglist, 1);
}

/// A level-0 SN of field 1, whose children are the leaves of field 1.
class acceptance_test : public node_test {
public:
    acceptance_test() { make_node(addressed({1}, 0, "own")); }

    // Without an answer the expectation fails, and an empty one is returned so that the test can
    // go on without a null pointer.
    commandhandshakeresp answer_to(const fake_peer& handshaker) {
        const auto* answer = handshaker.last_of<commandhandshakeresp>();
        EXPECT_NE(answer, nullptr);
        return answer ? *answer : commandhandshakeresp{};
    }
};

TEST_F(acceptance_test, LeafBecomesAChildAndHearsItsSns) {
    fake_peer& leaf = peer(make_netid({1}, 1, "leaf", 15555));
    NodeConnection* child = accept(leaf);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(node->children().size(), 1u);
    EXPECT_EQ(child->state, connection_state::established);
    const commandhandshakeresp answer = answer_to(leaf);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.mynetid, node->own_netid());
    EXPECT_THAT(peers_of(answer.yoursn), testing::ElementsAre("own"));
    // What the leaf is told about itself and what the node records for it must be the same netid.
    EXPECT_EQ(answer.yournetid, child->remote);
    EXPECT_EQ(child->key, peer_id_key("leaf", ssn_peer));
}

// The handshaker reports the very address at which it is seen, so its netid comes back unchanged.
TEST_F(acceptance_test, LevelZeroHandshakerBecomesASiblingWithoutSns) {
    fake_peer& top = peer(addressed({1}, 0, "top"));
    ASSERT_NE(accept(top), nullptr);
    EXPECT_EQ(node->siblings().size(), 1u);
    EXPECT_TRUE(node->children().empty());
    const commandhandshakeresp answer = answer_to(top);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.yoursn.size(), 0u);
    EXPECT_EQ(answer.yournetid, top.id);
}

TEST_F(acceptance_test, LeafIsKnownByTheAddressAtWhichItWasSeen) {
    struct address_case {
        std::optional<ip_address> reported;
        bool public_node;
    };
    const address_case cases[] = {
        {loopback, true},                   // the address seen, though with another port
        {ip_address{{10, 0, 0, 5}}, false}, // behind a NAT
        {std::nullopt, false},              // reports none at all
    };
    for (const address_case& test : cases) {
        const std::string name = "leaf-" + std::to_string(&test - cases);
        const netid reported =
            test.reported ? make_netid({1}, 1, name, 15555, 5688, *test.reported) : make_netid({1}, 1, name);
        // The explicit endpoint places the peer elsewhere than its netid says; without it the peer
        // would sit at the reported address and nothing could differ.
        fake_peer& leaf = peer(reported, fresh_endpoint());
        NodeConnection* child = accept(leaf);
        ASSERT_NE(child, nullptr) << name;
        const commandhandshakeresp answer = answer_to(leaf);
        ASSERT_EQ(answer.yournetid.ipport_size(), test.public_node ? 1u : 0u) << name;
        EXPECT_EQ(child->remote.ipport_size(), answer.yournetid.ipport_size()) << name;
        if (!test.public_node) continue;
        // The answer mixes two sources: IP and port are those seen, while TCP port 5688, which
        // cannot be seen, is taken from the report.
        EXPECT_EQ(answer.yournetid.ipport(0), (ipport{loopback.network_order(), leaf.at.port, 5688})) << name;
    }
}

// Both handshakes carry the same netid and differ only in where they come from. For a leaf the
// later one wins, and the old connection is closed rather than left as a second child.
TEST_F(acceptance_test, NatedLeafThatHandshakesAgainReplacesItsOldConnection) {
    const netid reported = make_netid({1}, 1, "leaf", 15555, 5688, {{10, 0, 0, 5}});
    fake_peer& before = peer(reported, fresh_endpoint());
    accept(before);
    fake_peer& after = peer(reported, fresh_endpoint()); // the NAT gave it another port
    NodeConnection* replacing = accept(after);
    ASSERT_EQ(node->children().size(), 1u);
    EXPECT_EQ(node->children().front().get(), replacing);
    EXPECT_EQ(before.closes_seen, 1) << "the old connection is gone";
}

// The opposite of the leaf's case: for an SN the later claim loses. The existing connection must
// be neither closed nor marked dead, or a handshake with a copied netid could cut off a working
// sibling.
TEST_F(acceptance_test, AnSnThatClaimsAnotherAddressThanWhereItWasSeenIsRefusedAndDisplacesNothing) {
    fake_peer& top = peer(addressed({1}, 0, "top"));
    ASSERT_NE(accept(top), nullptr);
    // The same netid, address and all, from elsewhere: this process's own address would do as well.
    fake_peer& impostor = peer(top.id, fresh_endpoint());
    accept(impostor);
    EXPECT_EQ(answer_to(impostor).result, 1);
    EXPECT_EQ(top.closes_seen, 0) << "the node's real connection stays";
    NodeConnection* kept = connection_to(node->siblings(), top);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->live());
}

class refusal_test : public node_test {};

TEST_F(refusal_test, ChildForWhichThreeSiblingsLieNearerIsRefused) {
    // The three names nearest to the leaf's key become siblings and the farthest of the thousand
    // becomes the node, so all three siblings lie nearer to the leaf than the node does.
    const auto [near, far] = near_and_far("leaf", 3);
    make_node(addressed({1}, 0, far));
    for (const std::string& name : near) accept(peer(addressed({1}, 0, name)));
    ASSERT_EQ(node->siblings().size(), 3u);

    fake_peer& leaf = peer(make_netid({1}, 1, "leaf"));
    // A refused child is still in the node's list, marked dead, which is why accept returns it
    // rather than null.
    NodeConnection* child = accept(leaf);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->state, connection_state::dead);
    ASSERT_NE(leaf.last_of<commandhandshakeresp>(), nullptr);
    EXPECT_EQ(leaf.last_of<commandhandshakeresp>()->result, 1);
    EXPECT_EQ(leaf.count_of<commandismsgneed>(), 0u);
}

TEST_F(acceptance_test, PublicChildIsTestedForTcpAtTheAddressWhereItWasSeen) {
    tcp_port listening;
    tcp_port closed;
    // Both sockets were bound at the same time, so the two numbers differ; closing one now leaves
    // a port where a connect is refused.
    const std::uint16_t refusing = closed.close_and_keep_number();
    struct tcp_case {
        std::string name;
        std::uint16_t port;
        bool reachable;
    };
    const tcp_case cases[] = {{"listening", listening.port(), true}, {"refusing", refusing, false}};
    std::vector<NodeConnection*> children;
    for (const tcp_case& test : cases) {
        fake_peer& leaf = peer(make_netid({1}, 1, test.name, 15555, test.port), fresh_endpoint());
        // The port goes into the handshake as well as the netid, so both name the same one.
        children.push_back(accept(leaf, test.port));
        ASSERT_NE(children.back(), nullptr);
    }
    // The TCP test finishes some time after the handshake, so the good result is waited for.
    // Running to idle then lets the other attempt end before its flag is read; checked earlier,
    // false might only mean that it was still pending.
    ASSERT_TRUE(run_until([&] { return children[0]->tcp_reachable; }));
    run_until_idle();
    EXPECT_FALSE(children[1]->tcp_reachable);
}

TEST_F(node_test, ATopLevelNodeDoesNotDialASiblingThatItHasAlready) {
    // A level-0 node keeps its SNs among its siblings; a sibling whose answers name itself kept it dialling.
    ZrNode& top = make_node(make_netid({1, 2, 3}, 0, "0000000000000own", 15555));
    fake_peer& sibling = peer(addressed({1, 2, 3}, 0, "0000000000sib-01"));
    dial(sibling);
    ASSERT_EQ(sibling.connects_seen, 1);

    overlay::commandhandshakeresp answer;
    answer.mynetid = sibling.id;
    answer.yournetid = top.own_netid();
    // The sibling names itself. The node holds it in siblings(), not sns(), so a check of sns()
    // alone would take it for a new SN and dial again.
    answer.yoursn.push_back(sibling.id);
    sibling.send(answer);

    EXPECT_EQ(sibling.connects_seen, 1) << "dialled a live sibling again";
    EXPECT_EQ(top.siblings().size(), 1u);
}

} // namespace
} // namespace vantrel::test
