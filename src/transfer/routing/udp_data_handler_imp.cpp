#include "transfer/routing/udp_data_handler_imp.h"

#include "transfer/runtime/ptl_stat.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/wire/byte_stream.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/wire/relay_commands.h"

#include <mutex>
#include <type_traits>

namespace vantrel {
namespace {

/// Decodes the whole datagram into a `Packet` on the stack and hands it to the registry's routing.
template <class Packet, class... Extra>
void route(const_bytes datagram, void (transfer_layer_registry::*routing)(ip_endpoint, Packet&, Extra...),
           ip_endpoint sender, Extra... extra) {
    std::remove_const_t<Packet> packet;
    packet.decode(datagram);
    if (transfer_layer_registry* registry = transfer_layer_registry::instance())
        (registry->*routing)(sender, packet, extra...);
}

/// A command by which this node is to connect, punch or send hellos to an address that the command names is taken only
/// from one of its SNs: from anyone else, it would make the node a tool against that address.
template <class Packet>
void route_from_sn(const_bytes datagram, void (transfer_layer_registry::*routing)(ip_endpoint, const Packet&),
                   ip_endpoint sender) {
    const transfer_layer_registry* registry = transfer_layer_registry::instance();
    if (registry && registry->is_from_own_sn(sender)) route(datagram, routing, sender);
}

void route_udt_family(ip_endpoint sender, const_bytes datagram, cipher_type cipher) {
    using registry = transfer_layer_registry;
    const auto id = static_cast<packet_id>(datagram[2]);
    switch (id) {
    case packet_id::syn: return route(datagram, &registry::on_udt_syn, sender, cipher);
    case packet_id::reset: return route(datagram, &registry::on_udt_reset, sender);
    case packet_id::data: return route(datagram, &registry::on_udt_data, sender);
    case packet_id::ack: return route(datagram, &registry::on_udt_ack, sender);
    case packet_id::keepalive: return route(datagram, &registry::on_udt_keepalive, sender);
    case packet_id::ping: return route(datagram, &registry::on_ping, sender);
    case packet_id::s_syn:
    case packet_id::ex_s_syn: {
        udt_cmd_s_syn syn(id);
        syn.decode(datagram);
        if (registry* instance = registry::instance()) instance->on_udt_s_syn(sender, syn, cipher);
        return;
    }
    case packet_id::s_reset: return route(datagram, &registry::on_udt_s_reset, sender);
    case packet_id::s_data: return route(datagram, &registry::on_udt_s_data, sender);
    case packet_id::s_ack: return route(datagram, &registry::on_udt_s_ack, sender);
    case packet_id::s_keepalive: return route(datagram, &registry::on_udt_s_keepalive, sender);
    }
}

void route_signalling_family(ip_endpoint sender, const_bytes datagram) {
    using registry = transfer_layer_registry;
    switch (static_cast<command_id>(datagram[2])) {
    case command_id::tcp_broker_request: return route(datagram, &registry::on_tcp_broker_request, sender);
    case command_id::tcp_broker_command: return route_from_sn(datagram, &registry::on_tcp_broker_command, sender);
    case command_id::udp_broker_request: return route(datagram, &registry::on_udp_broker_request, sender);
    case command_id::udp_broker_command: return route_from_sn(datagram, &registry::on_udp_broker_command, sender);
    case command_id::udp_broker_hello: return route(datagram, &registry::on_udp_broker_hello, sender);
    case command_id::udp_traversal_request: return route(datagram, &registry::on_udp_traversal_request, sender);
    case command_id::udp_traversal_request_response:
        return route(datagram, &registry::on_traversal_request_response, sender);
    case command_id::udp_traversal_command: return route_from_sn(datagram, &registry::on_udp_traversal_command, sender);
    case command_id::udp_traversal_hello: return route(datagram, &registry::on_traversal_hello, sender);
    case command_id::udp_detect_cmd_resp: return route(datagram, &registry::on_udp_detect_cmd_resp, sender);
    case command_id::udt_relayer_query: return route(datagram, &registry::on_relayer_query, sender);
    case command_id::udt_relayer_query_response: return route(datagram, &registry::on_relayer_query_response, sender);
    case command_id::udt_relay_request: return route(datagram, &registry::on_relay_request, sender);
    case command_id::udt_relay_request_response: return route(datagram, &registry::on_relay_request_response, sender);
    case command_id::udt_relay_command: return route(datagram, &registry::on_udt_relay_command, sender);
    case command_id::udt_relay_command_response: return route(datagram, &registry::on_relay_command_response, sender);
    case command_id::udt_relay_data: return route(datagram, &registry::on_udt_relay_data, sender);
    default: return;
    }
}

bool in_family(std::uint16_t version, std::uint16_t first, std::uint16_t last) {
    return version >= first && version <= last;
}

} // namespace

void udp_data_handler_imp::on_datagram(ip_endpoint sender, udp_channel /*channel*/, const_bytes payload,
                                       cipher_type cipher) {
    ptl_stat::instance().add(counter::packets_recv);
    ptl_stat::instance().add(counter::bytes_recv, payload.size());
    const std::scoped_lock held(transfer_layer_lock());
    dispatch(sender, payload, cipher);
}

critical_section* udp_data_handler_imp::datagram_lock() {
    return &transfer_layer_lock();
}

void udp_data_handler_imp::dispatch(ip_endpoint sender, const_bytes datagram, cipher_type cipher) try {
    constexpr std::size_t id_offset = 2;
    if (datagram.size() <= id_offset) return;
    const auto version = load_little_endian<std::uint16_t>(datagram);
    if (in_family(version, udt_cmd::first_version, udt_cmd::last_version))
        return route_udt_family(sender, datagram, cipher);
    if (in_family(version, extra_cmd::first_version, extra_cmd::last_version))
        return route_signalling_family(sender, datagram);
} catch (const std::exception&) {
    return; // a datagram that does not decode, or whose routing fails, is dropped
}

} // namespace vantrel
