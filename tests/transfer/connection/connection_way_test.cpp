#include "transfer/connection/connection_way.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// The peer's capability bits.
constexpr std::uint32_t open = 0, nat = 1, reachable = 2, no_udp = 4;
// Connect options.
constexpr std::uint32_t tcp = 0, udp = 1, relay = 2, server = 4;
// This node.
constexpr local_reach public_node{true, true}, natted_node{false, true};
constexpr local_reach public_node_without_udp{true, false}, natted_node_without_udp{false, false};

TEST(choose_ways, lists_the_ways_that_fit_both_nodes_and_the_option) {
    const struct {
        std::uint32_t peer;
        local_reach node;
        std::uint32_t option;
        std::vector<int> ways;
    } cases[] = {
        // A peer with a public address is called directly, wherever this node is.
        {open, public_node, tcp, {1, 5}},
        {open, natted_node, tcp, {1, 5}},
        {open, public_node, udp, {3, 5}},
        {open, natted_node, udp, {3, 5}},
        {reachable, public_node, udp, {3, 5}},
        // A NATed peer calls a public node back, even if it could be reached.
        {nat, public_node, tcp, {2, 5}},
        {nat, public_node, udp, {4, 5}},
        {nat | reachable, public_node, tcp, {2, 5}},
        {nat | reachable, public_node, udp, {4, 5}},
        // Between two NATs.
        {nat | reachable, natted_node, tcp, {1, 5}},
        {nat | reachable, natted_node, udp, {3, 5}},
        {nat, natted_node, tcp, {5}},
        {nat, natted_node, udp, {5}},
        // Without UDP at either end the first way falls back to TCP, but punching is still tried.
        {no_udp, natted_node, udp, {1, 5}},
        {open, natted_node_without_udp, udp, {1, 5}},
        {nat | no_udp, public_node, udp, {2, 5}},
        {nat, public_node_without_udp, udp, {2, 5}},
        {nat | reachable | no_udp, natted_node, udp, {1, 5}},
        {nat | no_udp, natted_node, udp, {5}},
        // A relay comes last, and the server bit picks which.
        {open, natted_node, tcp | relay, {1, 5, 6}},
        {nat, public_node, udp | relay, {4, 5, 6}},
        {nat, public_node, udp | relay | server, {4, 5, 7}},
        {nat, natted_node_without_udp, relay, {5, 6}},
        {nat, natted_node, relay | server, {5, 7}},
        {nat, natted_node, udp | server, {5}},
        // A forced way stands alone, and takes no notice of whether UDP works.
        {open, natted_node, 0x40000001, {1}},
        {nat | reachable, public_node, 0x40000001, {2}},
        {nat | reachable, natted_node, 0x40000001, {1}},
        {nat, natted_node, 0x40000001, {5}},
        {no_udp, natted_node_without_udp, 0x40000002, {3}},
        {nat | reachable, public_node, 0x40000002, {4}},
        {nat | reachable, natted_node, 0x40000002, {3}},
        {nat, natted_node, 0x40000002, {5}},
        {open, public_node, 0x40000003, {6}},
        {open, public_node, 0x40000004, {7}},
        {open, public_node, 0x40000000, {}},
        {open, public_node, 0x40000005, {}},
        {open, public_node, 0x7FFFFFFF, {}},
        // On both sides of the forced range, only the low bits count.
        {open, public_node, 0x3FFFFFF8, {1, 5}},
        {open, public_node, 0xC0000003, {3, 5, 6}},
    };
    for (const auto& c : cases) {
        const net_address peer(peer_descriptor("", {}, 0, "", 0, 0, c.peer));
        std::vector<int> ways;
        for (const connection_way way : choose_ways(peer, c.option, c.node)) ways.push_back(static_cast<int>(way));
        EXPECT_EQ(ways, c.ways) << "row " << &c - cases;
    }
}

} // namespace
} // namespace vantrel
