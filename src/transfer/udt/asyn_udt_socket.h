#pragma once

#include "transfer/udt/udt_engine_device.h"

#include <memory>

namespace vantrel {

class asyn_udt;

/// A stream over the reliable-UDP engine of a packet channel: connecting opens the channel, and the engine's events
/// complete the host's operations. Made by a connection way, or by the registry for a relayed connection that a peer
/// opened, in which case it tells the registry how its opening ended.
class asyn_udt_socket final : public udt_engine_device {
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

    /// Operations still pending complete as aborted. The engine sends a reset when it was established.
    void close() override;

    /// Null once closed.
    const asyn_udt* engine() const { return engine_.get(); }

private:
    /// Opens the engine's channel, once.
    bool open_engine();

    std::unique_ptr<asyn_udt> engine_;
    bool opened_ = false;
    bool closed_ = false;
};

} // namespace vantrel
