#pragma once

#include "foundation/device/asyn_io_device.h"

namespace vantrel {

/// The half of a `Device` that every socket of the host has: each operation is one call of that socket.
template <std::derived_from<asyn_io_device> Device, std::derived_from<IAsynIoDevice> Socket>
class host_device : public Device {
public:
    ~host_device() override { socket_->Close(); }

    void recv(asyn_io_operation& operation) final { socket_->Recv(operation.issue_as(operation_kind::receive)); }
    void recv_from(asyn_io_operation& operation) final {
        socket_->RecvFrom(operation.issue_as(operation_kind::receive));
    }
    void send(asyn_io_operation& operation) final { socket_->Send(operation.issue_as(operation_kind::send)); }
    void send_to(asyn_io_operation& operation) final { socket_->SendTo(operation.issue_as(operation_kind::send)); }
    void close() final { socket_->Close(); }

protected:
    explicit host_device(com_ptr<Socket> socket) : socket_(std::move(socket)) {}

    Socket& socket() const { return *socket_; }

private:
    com_ptr<Socket> socket_;
};

} // namespace vantrel
