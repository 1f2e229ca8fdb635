// The registry's routing of the answers and hellos of punching and brokering: to the strategy that waits under the
// sequence of its request. A broker command goes to the disposer, which connects back.
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"

#include <mutex>

namespace vantrel {
namespace {

template <class Command>
bool hand_to_waiting(transfer_layer_registry& registry, ip_endpoint sender, const Command& command) {
    const std::scoped_lock held(transfer_layer_lock());
    udp_cmd_handler<Command>* handler = registry.handlers<Command>().find(command.sequence);
    if (handler) handler->handle(sender, command);
    return handler != nullptr;
}

} // namespace

// Not const, as the demultiplexer calls every routing operation through one signature.
// NOLINTNEXTLINE(readability-make-member-function-const)
void transfer_layer_registry::on_tcp_broker_command(ip_endpoint /*sender*/, const tcp_broker_command& command) {
    if (broker_command_sink* disposer = broker_disposer())
        disposer->on_broker_command(command.requestor_peer_id, command.requestor_ip, command.requestor_port,
                                    command.sequence, command.session_id, 0, 0);
}

// NOLINTNEXTLINE(readability-make-member-function-const)
void transfer_layer_registry::on_rn_tcp_broker_command(ip_endpoint /*sender*/, const rn_tcp_broker_command& command) {
    if (broker_command_sink* disposer = broker_disposer())
        disposer->on_broker_command(command.requestor_peer_id, command.requestor_ip, command.requestor_port,
                                    command.sequence, command.session_id, 0, 1);
}

// NOLINTNEXTLINE(readability-make-member-function-const)
void transfer_layer_registry::on_rn_udt_broker_command(ip_endpoint /*sender*/, const rn_udt_broker_command& command) {
    if (broker_command_sink* disposer = broker_disposer())
        disposer->on_broker_command(command.requestor_peer_id, command.requestor_ip, command.requestor_port,
                                    command.sequence, command.session_id, 1, 1);
}

// The hello's sequence field carries the session id of the strategy that asked for it.
void transfer_layer_registry::on_udp_broker_hello(ip_endpoint sender, const udp_broker_hello& hello) {
    hand_to_waiting(*this, sender, hello);
}

void transfer_layer_registry::on_traversal_request_response(ip_endpoint sender,
                                                            const udp_traversal_request_response& answer) {
    hand_to_waiting(*this, sender, answer);
}

// A requester's hello that no strategy here waits for is the other side of a punch that this node answers: the reply
// goes back at once, through the hole that the hello has just opened.
void transfer_layer_registry::on_traversal_hello(ip_endpoint sender, const udp_traversal_hello& hello) {
    if (hand_to_waiting(*this, sender, hello) || hello.flag != hello_side::requesting) return;
    send_plain_extra_cmd(udp_traversal_hello(hello.sequence, local_peer_id(), hello_side::answering), sender);
}

} // namespace vantrel
