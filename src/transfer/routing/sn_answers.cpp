// This node as an SN: it passes the punching and broker requests of other peers on to the peers attached to it,
// tells the requester of a punch where that peer was seen, and passes relay data on to the peer that it names.
#include "overlay/entry/zr_p2p_network_interface.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/wire/vexa_key_header.h"
#include "traversal/relay/overlay_nodes.h"
#include "traversal/wire/relay_commands.h"
#include "traversal/wire/sn_forwarding.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace vantrel {
namespace {

/// A node takes these only from the address of an SN: one of its own, or one that it asked.
constexpr std::array sn_only_commands{command_id::tcp_broker_command, command_id::udp_broker_command,
                                      command_id::udp_traversal_request_response, command_id::udp_traversal_command,
                                      command_id::udt_relayer_query_response};

} // namespace

void transfer_layer_registry::on_tcp_broker_request(ip_endpoint sender, const tcp_broker_request& request) {
    if (const auto node = find_overlay_node_address(request.remote_peer_id))
        send_plain_extra_cmd(sn_forwarding::to_target(request, sender.ip), *node);
}

// A datagram comes from the requester's shared UDP port as its NAT maps it.
void transfer_layer_registry::on_udp_broker_request(ip_endpoint sender, const udp_broker_request& request) {
    if (const auto node = find_overlay_node_address(request.remote_peer_id))
        send_plain_extra_cmd(sn_forwarding::to_target(request, sender), *node);
}

void transfer_layer_registry::on_udp_traversal_request(ip_endpoint sender, const udp_traversal_request& request) {
    const auto node = find_overlay_node_address(request.remote_peer_id);
    if (!node) return;
    send_plain_extra_cmd(sn_forwarding::to_requester(request, *node), sender);
    send_plain_extra_cmd(sn_forwarding::to_target(request, sender), *node);
}

void transfer_layer_registry::on_udt_relay_data(ip_endpoint /*sender*/, const udt_relay_data& data) {
    if (!passes_on_relay_data(bytes_of(data.payload))) return;
    if (const auto node = find_overlay_node_address(data.destination))
        send_udp_packet(*node, bytes_of(data.payload), cipher_type::plain);
}

// The node reads the datagram as the channel number and the payload; its first bytes say whether it is scrambled.
bool transfer_layer_registry::passes_on_relay_data(const_bytes payload) {
    std::array<std::uint8_t, vexa_key_header::max_size> start{};
    store_little_endian(start, udp_channel::transfer);
    const std::uint32_t copied = copy_bytes(mutable_bytes(start).subspan(udp_socket::channel_size), payload);
    if (vexa_key_header::parse(const_bytes(start).first(udp_socket::channel_size + copied))) return false;

    if (payload.size() < extra_cmd::header_size) return true;
    const auto version = load_little_endian<std::uint16_t>(payload);
    if (version < extra_cmd::first_version || version > extra_cmd::last_version) return true;
    return std::ranges::find(sn_only_commands, static_cast<command_id>(payload[2])) == sn_only_commands.end();
}

} // namespace vantrel
