#pragma once

#include "foundation/net/ip_address.h"

#include <compare>
#include <cstdint>

namespace vantrel {

class udt_cmd;

/// Names one reliable-UDP connection as its packets arrive: this side's id, the peer's id, its address and its tag.
struct connection_key {
    std::uint16_t own_id = 0; ///< the packets' receiver id; 0 in a first request
    std::uint16_t peer_id = 0;
    ip_address peer_ip;
    std::uint32_t peer_tag = 0;

    /// The key that `packet`, come from `sender`, carries.
    static connection_key of(const udt_cmd& packet, ip_address sender);

    /// By tag, address, peer id and own id, each unsigned.
    friend std::strong_ordering operator<=>(const connection_key& a, const connection_key& b);
    friend bool operator==(const connection_key&, const connection_key&) = default;
};

} // namespace vantrel
