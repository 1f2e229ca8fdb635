// A peer as the overlay names it when it is asked about the peer's servers.
#pragma once

#include "overlay/wire/netid.h"
#include "transfer/wire/net_address.h"

namespace vantrel {

/// Peer id, level and field list; no addresses.
inline overlay::netid netid_of(const net_address& peer) {
    overlay::netid id;
    id.peerid = peer.peer_id;
    id.level = peer.level;
    for (const std::uint32_t field : peer.field_id) id.field.push_back(field);
    return id;
}

} // namespace vantrel
