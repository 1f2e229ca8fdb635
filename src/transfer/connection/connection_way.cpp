#include "transfer/connection/connection_way.h"

#include "vantrel/connection.h"

namespace vantrel {
namespace {

using enum connection_way;

// The way that fits where the two nodes stand: the peer is called if it can be, else it calls back if this node can
// be, and between two NATs only punching is left.
connection_way first_choice(const net_address& peer, bool node_is_public, bool over_udp) {
    const connection_way direct = over_udp ? udp_direct : tcp_direct;
    if (!peer.behind_nat) return direct;
    if (node_is_public) return over_udp ? udp_broker : tcp_broker;
    return peer.directly_reachable ? direct : udp_traverse;
}

std::vector<connection_way> forced_way(const net_address& peer, std::uint32_t connect_option, bool node_is_public) {
    switch (connect_option) {
    case connect_force_tcp: return {first_choice(peer, node_is_public, false)};
    case connect_force_udp: return {first_choice(peer, node_is_public, true)};
    case connect_force_peer_relay: return {peer_relay};
    case connect_force_server_relay: return {server_relay};
    default: return {};
    }
}

} // namespace

const way_traits& traits_of(connection_way way) {
    static constexpr auto table = std::to_array<way_traits>({
        {counter::tcp_direct_all, counter::tcp_direct_succ, false},
        {counter::tcp_broker_all, counter::tcp_broker_succ, false},
        {counter::udp_direct_all, counter::udp_direct_succ, true},
        {counter::udp_broker_all, counter::udp_broker_succ, true},
        {counter::udp_traverse_all, counter::udp_traverse_succ, true},
        {counter::udt_peer_relay_all, counter::udt_peer_relay_succ, true},
        {counter::server_relay_all, counter::server_relay_succ, false},
    });
    return table.at(static_cast<std::size_t>(way) - static_cast<std::size_t>(tcp_direct));
}

std::vector<connection_way> choose_ways(const net_address& peer, std::uint32_t connect_option, local_reach local) {
    // Signed, so an option with its top bit set is an ordinary set of bits.
    if (static_cast<std::int32_t>(connect_option) >= static_cast<std::int32_t>(connect_forced))
        return forced_way(peer, connect_option, local.is_public);

    const bool over_udp = (connect_option & connect_allow_udp) != 0 && local.udp_enabled && !peer.udp_disabled;
    std::vector ways{first_choice(peer, local.is_public, over_udp)};
    if (ways.back() != udp_traverse) ways.push_back(udp_traverse);
    if ((connect_option & connect_allow_relay) != 0)
        ways.push_back((connect_option & connect_through_server_sn) != 0 ? server_relay : peer_relay);
    return ways;
}

} // namespace vantrel
