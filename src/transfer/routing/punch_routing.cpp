// The registry's routing of a hole-punching command: the SN of this node tells it to open its NAT towards a peer that
// asked to connect.
#include "transfer/runtime/transfer_layer_registry.h"
#include "traversal/punch/udp_passive_punch_hole_strategy.h"

#include <memory>

namespace vantrel {

// Every command makes a strategy of its own, which the registry keeps until its hellos are spent.
void transfer_layer_registry::on_udp_traversal_command(ip_endpoint /*sender*/, const udp_traversal_command& command) {
    const std::scoped_lock held(transfer_layer_lock());
    auto strategy = std::make_unique<udp_passive_punch_hole_strategy>(command);
    udp_passive_punch_hole_strategy& started = *strategy;
    adopt_passive_strategy(passive_set::punch_hole, std::move(strategy));
    started.start();
}

} // namespace vantrel
