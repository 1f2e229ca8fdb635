#include "transfer/plugin/local_record.h"

#include "overlay/entry/zr_p2p_network_interface.h"
#include "transfer/connection/p2p_transfer_acceptor.h"
#include "transfer/runtime/local_address.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/wire/peer_descriptor.h"

namespace vantrel {
namespace {

using overlay::netid;

/// What a record tells of a node that the overlay knows at no single address.
constexpr std::string_view unknown_ip = "127.0.0.1";
constexpr std::uint16_t unknown_tcp_port = 5678;
constexpr std::uint16_t unknown_udp_port = 20000;
constexpr std::string_view child_separator = "+";

std::vector<std::uint32_t> field_list_of(const netid& id) {
    if (id.field.empty()) return {0, 0, 0, 0};
    return {id.field.begin(), id.field.end()};
}

peer_descriptor neighbour_record(const netid& id, std::string ip, std::uint16_t tcp_port, std::uint16_t udp_port) {
    return peer_descriptor(id.peerid, field_list_of(id), id.level, std::move(ip), tcp_port, udp_port, 0);
}

/// TP and UP both take the address's UDP port: a neighbour is reached on the shared port.
peer_descriptor neighbour_record(const netid& id) {
    if (!id.has_single_ipport())
        return neighbour_record(id, std::string(unknown_ip), unknown_tcp_port, unknown_udp_port);
    const overlay::ipport& address = id.ipport(0);
    return neighbour_record(id, overlay::dotted_ip(address.ip), address.port, address.port);
}

std::string concatenated(const std::vector<netid>& ids) {
    std::string text;
    for (const netid& id : ids) text += neighbour_record(id).to_text();
    return text;
}

} // namespace

std::uint16_t local_tcp_port() {
    const p2p_transfer_acceptor* acceptor = p2p_transfer_acceptor::instance();
    return acceptor ? acceptor->port() : 0;
}

std::string make_local_net_address_text() {
    netid own;
    ZrP2pNetworkInterface::Instance().GetLocalNetId(own);
    const bool one_address = own.has_single_ipport();
    peer_descriptor record(local_peer_id(), field_list_of(own), own.level, local_ip_text(), local_tcp_port(),
                           udp_socket::local_port(), 0);
    record.set_behind_nat(!one_address);
    record.set_udp_disabled(!udp_enabled());
    set_network_type(one_address ? network_kind::public_address : network_kind::behind_nat);
    return record.to_text();
}

std::string sn_list_text() {
    std::vector<netid> sns;
    ZrP2pNetworkInterface::Instance().GetSnList(sns);
    return concatenated(sns);
}

std::string sibling_list_text() {
    std::vector<netid> siblings;
    ZrP2pNetworkInterface::Instance().GetSnList2(siblings);
    return concatenated(siblings);
}

std::string child_list_text() {
    ZrP2pNetworkInterface& overlay = ZrP2pNetworkInterface::Instance();
    std::vector<netid> children;
    overlay.GetNodeList(children);
    std::string text;
    for (const netid& child : children) {
        if (!text.empty()) text += child_separator;
        if (child.has_single_ipport()) {
            text += neighbour_record(child).to_text();
            continue;
        }
        overlay::ipport seen;
        overlay.GetNodeAddress(child, seen);
        peer_descriptor record = neighbour_record(child, overlay::dotted_ip(seen.ip), seen.port, seen.port);
        record.set_behind_nat(true);
        text += record.to_text();
    }
    return text;
}

} // namespace vantrel
