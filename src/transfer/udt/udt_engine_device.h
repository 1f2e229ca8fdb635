#pragma once

#include "foundation/device/asyn_tcp_device.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/udt/asyn_udt_event_handler.h"
#include "transfer/udt/udt_stream_operations.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace vantrel {

/// What a device over a separate reliable-UDP engine does whichever way the engine was opened: the host's reads and
/// writes, completed from the engine's events, the addresses, the status, and the registry's report for a device that
/// it made for a peer's request. Every entry runs under the transfer-layer lock.
class udt_engine_device : public asyn_tcp_device, protected asyn_udt_event_handler {
public:
    void recv(asyn_io_operation& operation) override;
    void send(asyn_io_operation& operation) override;

    /// This node's chosen address and the shared port.
    std::optional<ip_endpoint> get_local_address() const override;
    std::optional<ip_endpoint> get_remote_address() const override;
    stream_transport transport_kind() const override { return stream_transport::reliable_udp; }

    /// The engine's retransmission timeout when it connected, -1 before.
    std::int32_t status() const;

protected:
    udt_engine_device() = default;

    udt_stream_operations& operations() { return operations_; }
    void set_peer(ip_endpoint peer) { peer_ = peer; }
    ip_endpoint peer_endpoint() const { return peer_; }

    /// A `refused` connect completes as aborted, and a second one while the first waits is refused by the operations.
    /// True when this one is to start the opening, towards `peer`, which it then reports.
    bool take_connect(asyn_io_operation& operation, bool refused, ip_endpoint peer);
    /// The operations still pending complete as aborted, and none reaches the engine any more.
    void abort_operations();
    /// The engine hears no more of this device and closes. It may be what called us, so it is deleted once the
    /// callbacks have returned.
    template <class Engine>
    static void close_engine(std::unique_ptr<Engine>& engine) {
        if (!engine) return;
        engine->set_event_handler(nullptr);
        engine->close();
        defer_delete(std::move(engine));
    }

    void on_connect(std::uint32_t result, std::uint32_t rto) override;
    void on_writable() override;
    void on_readable() override;
    void on_error(std::uint32_t code) override;

private:
    void tell_registry(bool connected);

    udt_stream_operations operations_;
    ip_endpoint peer_;
    std::int32_t status_ = -1;
};

} // namespace vantrel
