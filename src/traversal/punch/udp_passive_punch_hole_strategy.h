// The side of a hole punch that an SN has told to open its NAT towards a requester.
#pragma once

#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"

#include <cstdint>
#include <string>

namespace vantrel {

/// Sends the requester three hellos, 2000 ms apart, and reports nothing: the connect request that the requester sends
/// through the opened hole is answered by the registry's passive path. The registry owns it and deletes it when its
/// hellos are spent. Runs under the transfer-layer lock.
class udp_passive_punch_hole_strategy final : public udp_make_peer_reachable_strategy,
                                              public passive_object,
                                              private timer_handler {
public:
    explicit udp_passive_punch_hole_strategy(const udp_traversal_command& command);
    ~udp_passive_punch_hole_strategy() override;

    void start() override;
    void stop() override;

    const std::string& requester_peer_id() const { return requester_peer_id_; }
    ip_endpoint requester() const { return requester_; }

private:
    void on_timer(timer_id id) override;
    void send_hello() const;

    const std::uint32_t sequence_; ///< of the requester's strategy, which finds its hellos by it
    const std::string requester_peer_id_;
    const ip_endpoint requester_; ///< where the SN saw the requester
    std::uint32_t hellos_repeated_ = 0;
};

} // namespace vantrel
