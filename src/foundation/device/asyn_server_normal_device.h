#pragma once

#include "foundation/device/asyn_server_device.h"

namespace vantrel {

/// A listening socket of the host.
class asyn_server_normal_device final : public asyn_server_device {
public:
    asyn_server_normal_device();
    ~asyn_server_normal_device() override { close(); }

    void listen(asyn_io_operation& operation, std::uint16_t port) override;
    void accept(asyn_io_operation& operation) override;
    std::optional<ip_endpoint> get_local_address() const override;
    void close() override { socket_->Close(); }

private:
    com_ptr<IAsynServerSocket> socket_;
};

} // namespace vantrel
