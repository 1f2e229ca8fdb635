// This node as an SN: it passes the punching and broker requests of other peers on to the peers attached to it, and
// tells the requester of a punch where that peer was seen.
#include "overlay/entry/zr_p2p_network_interface.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/wire/sn_forwarding.h"

#include <optional>
#include <vector>

namespace vantrel {
namespace {

/// Where the node attached here with this peer id can be reached: its one address, or the one that the overlay saw.
/// The list is asked anew each time, since nodes come and go.
std::optional<ip_endpoint> find_overlay_node_address(const std::string& peer_id) {
    ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing();
    if (!overlay) return std::nullopt;
    std::vector<overlay::netid> nodes;
    overlay->GetNodeList(nodes);
    for (const overlay::netid& node : nodes) {
        if (node.peerid != peer_id) continue;
        overlay::ipport address;
        if (node.has_single_ipport())
            address = node.ipport(0);
        else if (overlay->GetNodeAddress(node, address) != 0)
            return std::nullopt;
        return ip_endpoint{ip_address::from_network_order(address.ip), address.port};
    }
    return std::nullopt;
}

} // namespace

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

} // namespace vantrel
