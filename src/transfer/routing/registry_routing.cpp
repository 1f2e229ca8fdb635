// The registry's routing of reliable-UDP packets: to the handler that waits for the packet's key, or, for a first
// connection request, to a new passive device that answers it.
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "transfer/udt/simplified_udt_socket.h"
#include "traversal/direct/udp_detector.h"

namespace vantrel {
namespace {

/// A packet of a pair that this node relays is forwarded, and no handler of this node sees it.
template <class Packet>
bool hand_to_handler(transfer_layer_registry& registry, ip_endpoint sender, Packet& packet) {
    if (peer_relay_service* relayer = registry.relayer(); relayer && relayer->relay_packet(sender, packet)) return true;
    udp_cmd_handler<Packet>* handler = registry.handlers<Packet>().find(connection_key::of(packet, sender.ip));
    if (handler) handler->handle(sender, packet);
    return handler != nullptr;
}

bool is_first_request(const udt_cmd& packet) {
    return packet.receiver_conn_id == 0;
}

template <class Device>
void accept_passively(transfer_layer_registry& registry, ip_endpoint sender, connect_request request,
                      cipher_type cipher) {
    auto strategy = std::make_unique<udp_passive_direct_connect_strategy>(sender, std::move(request));
    auto device = std::make_unique<Device>(std::move(strategy), cipher);
    Device& started = *device;
    registry.add_pending_passive_device(std::move(device), passive_device_kind::reliable_udp);
    started.start_passive(sender);
}

} // namespace

void transfer_layer_registry::on_udt_syn(ip_endpoint sender, udt_cmd_syn& syn, cipher_type cipher) {
    if (hand_to_handler(*this, sender, syn)) return;
    if (is_first_request(syn) && syn.flag == udt_cmd_syn::flag_kind::request)
        accept_passively<asyn_udt_socket_device>(*this, sender, syn, cipher);
}

void transfer_layer_registry::on_udt_s_syn(ip_endpoint sender, udt_cmd_s_syn& syn, cipher_type cipher) {
    if (hand_to_handler(*this, sender, syn)) return;
    if (!is_first_request(syn) || syn.flag != udt_cmd_s_syn::flag_kind::request) return;
    if (syn.id == packet_id::ex_s_syn)
        accept_passively<ex_simplified_udt_socket>(*this, sender, syn, cipher);
    else
        accept_passively<simplified_udt_socket>(*this, sender, syn, cipher);
}

void transfer_layer_registry::on_udt_reset(ip_endpoint sender, udt_cmd_reset& packet) {
    hand_to_handler(*this, sender, packet);
}

void transfer_layer_registry::on_udt_data(ip_endpoint sender, udt_cmd_data& packet) {
    hand_to_handler(*this, sender, packet);
}

void transfer_layer_registry::on_udt_ack(ip_endpoint sender, udt_cmd_ack& packet) {
    hand_to_handler(*this, sender, packet);
}

void transfer_layer_registry::on_udt_keepalive(ip_endpoint sender, udt_cmd_keepalive& packet) {
    hand_to_handler(*this, sender, packet);
}

void transfer_layer_registry::on_ping(ip_endpoint sender, ping_command& packet) {
    hand_to_handler(*this, sender, packet);
}

void transfer_layer_registry::on_udt_s_reset(ip_endpoint sender, udt_cmd_s_reset& packet) {
    hand_to_handler(*this, sender, packet);
}

void transfer_layer_registry::on_udt_s_data(ip_endpoint sender, udt_cmd_s_data& packet) {
    hand_to_handler(*this, sender, packet);
}

void transfer_layer_registry::on_udt_s_ack(ip_endpoint sender, udt_cmd_s_ack& packet) {
    hand_to_handler(*this, sender, packet);
}

void transfer_layer_registry::on_udt_s_keepalive(ip_endpoint sender, udt_cmd_s_keepalive& packet) {
    hand_to_handler(*this, sender, packet);
}

void transfer_layer_registry::on_udp_detect_cmd_resp(ip_endpoint sender, const udp_detect_cmd_resp& answer) {
    if (udp_detector* detector = udp_detector::existing()) detector->handle(sender, answer);
}

} // namespace vantrel
