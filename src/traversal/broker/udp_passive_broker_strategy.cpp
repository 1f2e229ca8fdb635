#include "traversal/broker/udp_passive_broker_strategy.h"

#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/udp_sender.h"

#include <mutex>

namespace vantrel {

udp_passive_broker_strategy::udp_passive_broker_strategy(const udp_broker_command& command)
    : sequence_(command.sequence),
      session_id_(command.session_id),
      requester_peer_id_(command.requestor_peer_id),
      requester_{ip_address::from_network_order(command.requestor_ip), command.requestor_port} {}

udp_passive_broker_strategy::~udp_passive_broker_strategy() {
    udt_timer::kill_timers(*this);
}

void udp_passive_broker_strategy::start() {
    const std::scoped_lock held(transfer_layer_lock());
    timer_runs_ = 0;
    send_hello();
    udt_timer::set_timer(hello_interval, *this, timer_id::passive_hello);
}

void udp_passive_broker_strategy::stop() {
    udt_timer::kill_timer(*this, timer_id::passive_hello);
}

// The registry deletes the strategy once this tick is over.
void udp_passive_broker_strategy::on_timer(timer_id id) {
    if (id != timer_id::passive_hello) return;
    if (++timer_runs_ >= hellos) {
        if (transfer_layer_registry* registry = transfer_layer_registry::instance())
            registry->delete_passive_broker_strategy(*this);
        return;
    }
    send_hello();
    udt_timer::set_timer(hello_interval, *this, timer_id::passive_hello);
}

// The requester's strategy waits under the sequence, which carries its session id.
void udp_passive_broker_strategy::send_hello() const {
    send_plain_extra_cmd(udp_broker_hello(sequence_, session_id_), requester_);
}

} // namespace vantrel
