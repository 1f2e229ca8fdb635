#pragma once

#include "transfer/runtime/ptl_stat.h"
#include "transfer/wire/net_address.h"

#include <vector>

namespace vantrel {

enum class connection_way : std::uint32_t {
    tcp_direct = 1,
    tcp_broker = 2,
    udp_direct = 3,
    udp_broker = 4,
    udp_traverse = 5,
    peer_relay = 6,
    server_relay = 7,
};

struct way_traits {
    counter attempts;
    counter successes;
    bool over_udp; ///< it aims at the peer's UDP port, not its TCP port
};

const way_traits& traits_of(connection_way way);

/// Where this node stands, as far as the choice of ways cares.
struct local_reach {
    bool is_public;
    bool udp_enabled;
};

/// The ways to `peer` in the order in which to try them; none for a forced way that does not exist.
std::vector<connection_way> choose_ways(const net_address& peer, std::uint32_t connect_option, local_reach local);

} // namespace vantrel
