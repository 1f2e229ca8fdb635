// The registry's answer to an SN that passes on a UDP broker request: a passive strategy of its own for each command.
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "traversal/broker/udp_passive_broker_strategy.h"

#include <memory>
#include <mutex>

namespace vantrel {

// The hellos go to the address in the command, which the SN saw the requester send from; the sender is the SN.
void transfer_layer_registry::on_udp_broker_command(ip_endpoint /*sender*/, const udp_broker_command& command) {
    const std::scoped_lock held(transfer_layer_lock());
    auto strategy = std::make_unique<udp_passive_broker_strategy>(command);
    udp_passive_broker_strategy& adopted = *strategy;
    adopt_passive_strategy(passive_set::broker, std::move(strategy));
    adopted.start();
}

} // namespace vantrel
