#include "servers/node_directory.h"

namespace vantrel::servers {

std::optional<connection_id> find_node(const logged_in_nodes& nodes, std::string_view peer_id) {
    std::optional<connection_id> found;
    for (const auto& [connection, node] : nodes)
        if (node.peerid == peer_id) found = connection; // the map runs from the oldest connection to the newest
    return found;
}

std::optional<std::uint16_t> declared_udp_port(const overlay::netid& node) {
    if (node.ipport_size() == 0) return std::nullopt;
    return node.ipport(0).port;
}

void note_probe(probe_ports& ports, ip_endpoint source) {
    if (ports.size() >= max_probe_sources && !ports.contains(source.ip.network_order())) ports.clear();
    ports[source.ip.network_order()] = source.port;
}

std::optional<std::uint16_t> probed_port(const probe_ports& ports, ip_address ip) {
    const auto found = ports.find(ip.network_order());
    if (found == ports.end()) return std::nullopt;
    return found->second;
}

std::optional<ip_endpoint> udp_address_of(const peer_endpoint& peer, std::optional<std::uint16_t> declared) {
    if (peer.kind != stream_kind::tcp) return ip_endpoint{ip_of(peer.ip), peer.port};
    if (!declared || *declared == 0) return std::nullopt;
    return ip_endpoint{ip_of(peer.ip), *declared};
}

ip_address ip_of(const asio::ip::address_v4& address) {
    return ip_address{address.to_bytes()};
}

std::string endpoint_text(const ip_endpoint& endpoint) {
    return asio::ip::address_v4(endpoint.ip.octets).to_string() + ':' + std::to_string(endpoint.port);
}

} // namespace vantrel::servers
