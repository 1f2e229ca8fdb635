// The process's own place in the overlay: its netid as last set and how far its join has come. Made on first use and
// deleted when the overlay stops. Framework thread only.
#pragma once

#include "overlay/wire/netid.h"

namespace vantrel {

enum class node_state : std::uint32_t {
    initial = 0,
    joining = 1,
    sns_found = 4,
    joined = 5,
    sn_lookup_failed = 6,
    all_sns_lost = 7,
};

struct LocalNodeInfo {
    overlay::netid global_netid;
    bool is_local_ssn = false;
    node_state state = node_state::initial;
    std::uint32_t handshake_count = 0;
    std::uint32_t expected_node_count = 0; ///< of the local SSN

    static void destroy();
};

LocalNodeInfo& GetLocalNodeInfo();

/// The host's own IPv4 address in dotted form: the first public one, else the last one, else "0.0.0.0".
std::string GetLocalIpv4Address();

} // namespace vantrel
