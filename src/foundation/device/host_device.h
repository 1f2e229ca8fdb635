#pragma once

#include "foundation/device/asyn_io_device.h"
#include "vantrel/connection.h"

#include <concepts>
#include <functional>

namespace vantrel {

/// The half of a `Device` that every socket of the host has: each operation is one call of that socket.
template <std::derived_from<asyn_io_device> Device, std::derived_from<IAsynIoDevice> Socket>
class host_device : public Device {
public:
    ~host_device() override { socket_->Close(); }

    void recv(asyn_io_operation& operation) final { issue(operation, operation_kind::receive, &Socket::Recv); }
    void recv_from(asyn_io_operation& operation) final { issue(operation, operation_kind::receive, &Socket::RecvFrom); }
    void send(asyn_io_operation& operation) final { issue(operation, operation_kind::send, &Socket::Send); }
    void send_to(asyn_io_operation& operation) final { issue(operation, operation_kind::send, &Socket::SendTo); }
    void close() final { socket_->Close(); }

protected:
    explicit host_device(com_ptr<Socket> socket) : socket_(std::move(socket)) {}

    Socket& socket() const { return *socket_; }

    /// Hands the operation to one call of the socket. The host completes what it takes and leaves alone what it
    /// refuses, for which the issuer would wait for good: that one completes here instead, later as any other.
    void issue(asyn_io_operation& operation, operation_kind kind,
               std::invocable<Socket&, IAsynIoOperation*> auto call) const {
        if (failed(std::invoke(call, *socket_, operation.issue_as(kind))))
            operation.complete(io_result::failure(result_code::refused_by_host));
    }

private:
    com_ptr<Socket> socket_;
};

} // namespace vantrel
