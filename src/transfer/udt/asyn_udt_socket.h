#pragma once

#include "foundation/device/asyn_tcp_device.h"
#include "transfer/udt/asyn_udt_event_handler.h"
#include "transfer/udt/udt_stream_operations.h"

#include <memory>

namespace vantrel {

class asyn_udt;

/// A stream over the reliable-UDP engine of a packet channel: connecting opens the channel, and the engine's events
/// complete the host's operations. Made by a connection way, or by the registry for a relayed connection that a peer
/// opened, in which case it tells the registry how its opening ended.
class asyn_udt_socket final : public asyn_tcp_device, private asyn_udt_event_handler {
public:
    /// Becomes the engine's event handler. `engine` must not be null.
    explicit asyn_udt_socket(std::unique_ptr<asyn_udt> engine);
    /// Closes first, under the transfer-layer lock. An owner on a thread that does not hold the lock closes the socket
    /// before it destroys it, so that no event of the engine is under way on another thread meanwhile.
    ~asyn_udt_socket() override;

    /// `host` is a dotted address, which the socket only reports: the channel addresses the packets.
    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override;
    /// For the registry: opens the channel, whose engine answers the peer's request.
    void start_passive();

    void recv(asyn_io_operation& operation) override;
    void send(asyn_io_operation& operation) override;
    /// Operations still pending complete as aborted. The engine sends a reset when it was established.
    void close() override;

    /// This node's chosen address and the shared port.
    std::optional<ip_endpoint> get_local_address() const override;
    /// The address given to `connect`.
    std::optional<ip_endpoint> get_remote_address() const override;
    stream_transport transport_kind() const override { return stream_transport::reliable_udp; }

    /// The engine's retransmission timeout when it connected, -1 before.
    std::int32_t status() const;
    /// Null once closed.
    const asyn_udt* engine() const { return engine_.get(); }

private:
    void on_connect(std::uint32_t result, std::uint32_t rto) override;
    void on_writable() override;
    void on_readable() override;
    void on_error(std::uint32_t code) override;

    /// Opens the engine's channel, once.
    bool open_engine();
    void tell_registry(bool connected);

    std::unique_ptr<asyn_udt> engine_;
    udt_stream_operations operations_;
    ip_endpoint peer_;
    std::int32_t status_ = -1;
    bool opened_ = false;
    bool closed_ = false;
};

} // namespace vantrel
