// The remote peer's side of the UDP broker: an SN has passed on a requester's wish to be said hello to.
#pragma once

#include "foundation/net/ip_address.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel {

/// Says hello to the requester three times, 2000 ms apart, and then has the registry, which owns it, delete it. Its
/// hellos open this node's NAT towards the requester, which then connects through it. It reports to nobody. Started
/// and driven with the transfer-layer lock held.
class udp_passive_broker_strategy final : public udp_make_peer_reachable_strategy,
                                          private timer_handler,
                                          public passive_object {
public:
    static constexpr std::chrono::milliseconds hello_interval{2000};
    static constexpr std::uint32_t hellos = 3;

    explicit udp_passive_broker_strategy(const udp_broker_command& command);
    ~udp_passive_broker_strategy() override;

    void start() override;
    void stop() override;

private:
    void on_timer(timer_id id) override;
    void send_hello() const;

    std::uint32_t sequence_;
    std::uint32_t session_id_;
    std::string requester_peer_id_;
    ip_endpoint requester_;
    std::uint32_t timer_runs_ = 0;
};

} // namespace vantrel
