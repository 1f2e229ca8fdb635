// The nodes logged in on a server SN, and where it sees them.
#pragma once

#include "foundation/net/ip_address.h"
#include "overlay/wire/netid.h"
#include "servers/command_server.h"

#include <map>
#include <optional>
#include <string_view>

namespace vantrel::servers {

/// The node that logged in on each connection.
using logged_in_nodes = std::map<connection_id, overlay::netid>;

/// The connection of the node that logged in last under this peer id: an older one may linger until it times out.
std::optional<connection_id> find_node(const logged_in_nodes& nodes, std::string_view peer_id);

/// The UDP port that a node declares in its netid: that of its first address, or nothing.
std::optional<std::uint16_t> declared_udp_port(const overlay::netid& node);

/// The UDP port from which each IP (in network order) last sent a probe: where the shared port of a node at that IP
/// is seen from here, as its NAT maps it.
using probe_ports = std::map<std::uint32_t, std::uint16_t>;

/// At most `max_probe_sources` IPs are kept: a new one beyond them starts the table afresh.
inline constexpr std::size_t max_probe_sources = 4096;
void note_probe(probe_ports& ports, ip_endpoint source);
std::optional<std::uint16_t> probed_port(const probe_ports& ports, ip_address ip);

/// Where a peer's shared UDP port is seen from here. A UDP stream comes from that very port, as the peer's NAT maps
/// it. Over TCP only the peer's IP is seen, and the port is `declared`: nothing when there is none.
std::optional<ip_endpoint> udp_address_of(const peer_endpoint& peer, std::optional<std::uint16_t> declared);

ip_address ip_of(const asio::ip::address_v4& address);

/// "IP:PORT"
std::string endpoint_text(const ip_endpoint& endpoint);

} // namespace vantrel::servers
