// The registry's routing of the peer relay's commands: answers to a relay search and to a relay request go to the
// searcher or channel that waits for them, requests and responses of a relay to the relayer, and a relay command to
// the answering side's stream, which the first command of a relay makes.
#include "transfer/channels/multi_path_packet_channel.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/udt/asyn_udt.h"
#include "transfer/udt/asyn_udt_socket.h"
#include "traversal/relay/passive_udp_relay_packet_channel.h"
#include "traversal/relay/udt_relayer.h"
#include "traversal/wire/relay_commands.h"

namespace vantrel {
namespace {

template <class Command>
void hand_to_handler(transfer_layer_registry& registry, const routing_key_t<Command>& key, ip_endpoint sender,
                     const Command& command) {
    if (udp_cmd_handler<Command>* handler = registry.handlers<Command>().find(key)) handler->handle(sender, command);
}

/// The requester names its relay by its peer id and the low 16 bits of the relay's sequence.
name_port_pair relay_of(const udt_relay_command& command) {
    return {.name = command.requestor_peer_id, .port = static_cast<std::uint16_t>(command.relay_seq)};
}

} // namespace

void transfer_layer_registry::on_relayer_query(ip_endpoint sender, const udt_relayer_query& query) {
    answer_udt_relayer_query(sender, query);
}

void transfer_layer_registry::on_relayer_query_response(ip_endpoint sender, const udt_relayer_query_response& answer) {
    hand_to_handler(*this, answer.sequence, sender, answer);
}

void transfer_layer_registry::on_relay_request(ip_endpoint sender, const udt_relay_request& request) {
    if (relayer_) relayer_->on_relay_request(ip_to_string(sender.ip), sender.port, request);
}

void transfer_layer_registry::on_relay_request_response(ip_endpoint sender, const udt_relay_request_response& answer) {
    hand_to_handler(*this, answer.requestor_dummy_port, sender, answer);
}

void transfer_layer_registry::on_relay_command_response(ip_endpoint sender,
                                                        const udt_relay_command_response& response) {
    if (relayer_) relayer_->on_relay_command_response(sender, response);
}

// The answering side's stack is opened before the command reaches its manager, so that the path which the command
// opens finds an open channel to report to; the registry keeps the stream until it connects or fails.
void transfer_layer_registry::on_udt_relay_command(ip_endpoint sender, const udt_relay_command& command) {
    if (udp_cmd_handler<udt_relay_command>* handler = handlers<udt_relay_command>().find(relay_of(command)))
        return handler->handle(sender, command);
    auto manager = std::make_unique<passive_multi_udp_relay_measurable_channel_manager>();
    udp_cmd_handler<udt_relay_command>& first_command = *manager;
    auto paths = std::make_unique<multi_path_packet_channel>(true, std::move(manager), nullptr);
    auto engine = std::make_unique<asyn_udt>(std::make_unique<multi_path_measurable_packet_channel>(std::move(paths)));
    auto socket = std::make_unique<asyn_udt_socket>(std::move(engine));
    asyn_udt_socket& started = *socket;
    add_pending_passive_device(std::move(socket), passive_device_kind::relayed);
    started.start_passive();
    if (is_pending_passive_device(started)) first_command.handle(sender, command);
}

} // namespace vantrel
