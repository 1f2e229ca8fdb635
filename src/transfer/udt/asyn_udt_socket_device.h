#pragma once

#include "transfer/udt/udt_engine_device.h"
#include "transfer/wire/cipher_type.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"

#include <memory>

namespace vantrel {

class asyn_udt_imp;

/// A stream over the full reliable-UDP engine. Its strategy makes the peer reachable and says how; the device then
/// opens the engine that way and completes the host's operations from the engine's events. Made by a connection way,
/// or by the registry for a request that nobody expected, in which case it tells the registry how its opening ended.
class asyn_udt_socket_device final : public udt_engine_device, private udp_make_peer_reachable_event_handler {
public:
    asyn_udt_socket_device(std::unique_ptr<udp_make_peer_reachable_strategy> strategy, cipher_type scrambler);
    /// Closes first, under the transfer-layer lock. An owner on a thread that does not hold the lock closes the device
    /// before it destroys it, so that no event of the engine is under way on another thread meanwhile.
    ~asyn_udt_socket_device() override;

    /// `host` is a dotted address.
    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override;
    /// For the registry: the strategy answers the request that the peer at `peer` sent.
    void start_passive(ip_endpoint peer);

    /// Operations still pending complete as aborted. The engine sends a reset when it was established.
    void close() override;

    const asyn_udt_imp* engine() const { return engine_.get(); }

private:
    void on_passive_reachable(ip_endpoint peer, const connect_request& request) override;
    void on_reachable(ip_endpoint peer, seq32 initial_sequence, std::uint32_t receive_window,
                      const connection_key& key) override;
    void on_reachable(ip_endpoint peer, const std::string& peer_id) override;
    void on_reachable(const std::string& peer_id) override;
    void on_unreachable(std::uint32_t code) override;

    /// Null when the device has an engine already or is closed: the strategy's first report counts.
    asyn_udt_imp* make_engine();
    void settle_strategy();

    std::unique_ptr<udp_make_peer_reachable_strategy> strategy_;
    std::unique_ptr<asyn_udt_imp> engine_;
    cipher_type scrambler_;
    bool closed_ = false;
};

} // namespace vantrel
