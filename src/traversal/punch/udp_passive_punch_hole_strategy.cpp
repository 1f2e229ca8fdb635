#include "traversal/punch/udp_passive_punch_hole_strategy.h"

#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/udp_sender.h"

#include <mutex>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds hello_interval = 2000ms;
constexpr std::uint32_t hellos_sent = 3;

} // namespace

udp_passive_punch_hole_strategy::udp_passive_punch_hole_strategy(const udp_traversal_command& command)
    : sequence_(command.sequence),
      requester_peer_id_(command.requestor_peer_id),
      requester_{ip_address::from_network_order(command.requestor_ip), command.requestor_port} {}

udp_passive_punch_hole_strategy::~udp_passive_punch_hole_strategy() {
    const auto held = hold_transfer_layer_lock();
    udt_timer::kill_timers(*this);
}

void udp_passive_punch_hole_strategy::start() {
    const auto held = hold_transfer_layer_lock();
    send_hello();
    udt_timer::set_timer(hello_interval, *this, timer_id::passive_hello);
}

void udp_passive_punch_hole_strategy::stop() {
    const auto held = hold_transfer_layer_lock();
    udt_timer::kill_timer(*this, timer_id::passive_hello);
}

void udp_passive_punch_hole_strategy::send_hello() const {
    send_plain_extra_cmd(udp_traversal_hello(sequence_, local_peer_id(), hello_side::answering), requester_);
}

void udp_passive_punch_hole_strategy::on_timer(timer_id id) {
    const auto held = hold_transfer_layer_lock();
    if (id != timer_id::passive_hello) return;
    if (++hellos_repeated_ < hellos_sent) {
        send_hello();
        udt_timer::set_timer(hello_interval, *this, timer_id::passive_hello);
        return;
    }
    // Deleted once this callback has returned.
    if (transfer_layer_registry* registry = transfer_layer_registry::instance())
        registry->delete_passive_punch_hole_strategy(*this);
}

} // namespace vantrel
