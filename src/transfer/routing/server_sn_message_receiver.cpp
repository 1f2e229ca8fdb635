#include "transfer/routing/server_sn_message_receiver.h"

#include "foundation/base/little_endian.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "transfer/connection/passive_connection_dispatcher.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/wire/relay_app_payload.h"
#include "transfer/wire/transfer_commands.h"

#include <array>

namespace vantrel {
namespace {

/// The commands carry the requester's address themselves.
constexpr ip_endpoint no_sender{};
/// The answer to a relayed packet fits in this many bytes.
constexpr std::size_t answer_buffer_size = 256;

template <class Command>
Command decoded(const_bytes payload) {
    Command command;
    command.decode(payload);
    return command;
}

/// Decodes the whole payload into a `Command` and hands it to the registry's routing. The routings that add passive
/// strategies, which the receiver and timer threads also reach, take the transfer-layer lock themselves.
template <class Command>
void route(const_bytes payload, void (transfer_layer_registry::*routing)(ip_endpoint, const Command&)) {
    const auto command = decoded<Command>(payload);
    if (transfer_layer_registry* registry = transfer_layer_registry::instance())
        (registry->*routing)(no_sender, command);
}

// The server is answered whether or not an acceptor took the data: it only learns that the packet arrived.
void deliver(const_bytes payload, const overlay::ipport& server) {
    const auto packet = decoded<relay_packet_to_dest>(payload);
    const std::optional<relay_app_payload> content = relay_app_payload::decode(packet.data);
    if (!content) return;
    if (passive_connection_dispatcher* dispatcher = passive_connection_dispatcher::instance())
        dispatcher->deliver_packet(content->app_id, content->data);

    const relay_packet_resp_from_dest answer(packet.sequence, packet.session_id, packet.source_peer_id,
                                             relay_packet_resp_from_dest::delivered);
    std::array<std::uint8_t, answer_buffer_size> buffer{};
    const std::uint32_t size = answer.encode(buffer);
    if (ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing())
        overlay->SendToServerSn(buffer.data(), size, server);
}

} // namespace

void ServerSnMessageReceiver::on_message(const std::uint8_t* data, std::uint32_t length,
                                         const overlay::ipport& server) try {
    if (!data || length < extra_cmd::header_size) return;
    const const_bytes payload(data, length);
    const auto version = load_little_endian<std::uint16_t>(payload);
    if (version < extra_cmd::first_version || version > extra_cmd::last_version) return;

    using registry = transfer_layer_registry;
    switch (static_cast<command_id>(payload[2])) {
    case command_id::tcp_broker_command: return route(payload, &registry::on_tcp_broker_command);
    case command_id::rn_tcp_broker_command: return route(payload, &registry::on_rn_tcp_broker_command);
    case command_id::rn_udt_broker_command: return route(payload, &registry::on_rn_udt_broker_command);
    case command_id::udp_broker_command: return route(payload, &registry::on_udp_broker_command);
    case command_id::udp_traversal_command: return route(payload, &registry::on_udp_traversal_command);
    case command_id::relay_packet_to_dest: return deliver(payload, server);
    default: return;
    }
} catch (const std::exception&) {
    return; // a payload that does not decode, or whose routing fails, is dropped
}

} // namespace vantrel
