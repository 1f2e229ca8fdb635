// Keeps the overlay's TCP port open, so that the port that a node reports in its handshake is really listening.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/device/asyn_server_normal_device.h"

#include <functional>
#include <memory>

namespace vantrel {

/// Accepts and at once closes every connection. Framework thread only.
class TcpListener final : asyn_io_handler {
public:
    /// After a failed listen the port is raised by this much, up to `max_listens` tries in all.
    static constexpr std::uint16_t port_step = 9;
    static constexpr std::uint32_t max_listens = 100;
    /// So many accept errors in a row, with no connection between them, end the accepting.
    static constexpr std::uint32_t max_accept_errors = 100;

    using device_maker = std::function<std::unique_ptr<asyn_server_device>()>;

    static TcpListener& Instance();
    /// Null while there is none.
    static TcpListener* existing();
    static void Destroy();

    explicit TcpListener(device_maker make_device = {});
    ~TcpListener() override;

    /// Listens on `port` (the setting "TcpListenerPort"), or on the first free one of the ports that follow it.
    void Start(std::uint16_t port);
    /// The port listened on; before the listen succeeds, the one being tried; 0 once the search has given up.
    std::uint16_t local_port() const { return port_; }
    bool listening() const { return listening_; }

private:
    void on_complete(asyn_io_operation& operation) override;
    void on_listened();
    void on_accepted();

    device_maker make_device_;
    std::unique_ptr<asyn_server_device> device_;
    asyn_io_operation* listen_op_ = nullptr;
    asyn_io_operation* accept_op_ = nullptr;
    std::uint16_t port_ = 0;
    std::uint32_t listens_ = 0;
    std::uint32_t accept_errors_ = 0;
    bool listening_ = false;
};

} // namespace vantrel
