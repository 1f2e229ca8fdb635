#pragma once

#include "foundation/net/ip_address.h"
#include "transfer/wire/peer_descriptor.h"

namespace vantrel {

/// A peer as the ways of connecting see it. The fields mean what they do in peer_descriptor.
struct net_address {
    std::string peer_id;
    std::vector<std::uint32_t> field_id;
    std::uint8_t level = 0;
    std::string ip;
    std::uint16_t tcp_port = 0;
    std::uint16_t udp_port = 0;
    bool behind_nat = false;
    bool directly_reachable = false;
    bool udp_disabled = false;

    net_address() = default;
    explicit net_address(const peer_descriptor& record)
        : peer_id(record.peer_id()),
          field_id(record.field_id()),
          level(record.level()),
          ip(record.ip()),
          tcp_port(record.tcp_port()),
          udp_port(record.udp_port()),
          behind_nat(record.behind_nat()),
          directly_reachable(record.directly_reachable()),
          udp_disabled(record.udp_disabled()) {}

    /// `invalid_ip` when the text is no address.
    ip_address ipv4() const { return string_to_ip(ip); }
};

} // namespace vantrel
