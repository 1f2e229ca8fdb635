// This node as an SN: it passes the punching and broker requests of other peers on to the peers attached to it,
// tells the requester of a punch where that peer was seen, and passes relay data on to the peer that it names.
#include "overlay/entry/zr_p2p_network_interface.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/relay/overlay_nodes.h"
#include "traversal/wire/relay_commands.h"
#include "traversal/wire/sn_forwarding.h"

#include <optional>
#include <vector>

namespace vantrel {

void transfer_layer_registry::on_tcp_broker_request(ip_endpoint /*sender*/, const tcp_broker_request& request) {
    if (const auto node = find_overlay_node_address(request.remote_peer_id))
        send_plain_extra_cmd(sn_forwarding::to_target(request), *node);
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
    if (const auto node = find_overlay_node_address(data.destination))
        send_udp_packet(*node, bytes_of(data.payload), cipher_type::plain);
}

} // namespace vantrel
