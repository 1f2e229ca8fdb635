#include "traversal/relay/overlay_nodes.h"

#include "overlay/entry/zr_p2p_network_interface.h"

#include <vector>

namespace vantrel {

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

} // namespace vantrel
