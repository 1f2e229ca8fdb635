#pragma once

#include "host/framework/operation_queue.h"

#include <sys/socket.h>

#include <cerrno>

namespace vantrel::host {

/// Receiving, sending and closing, for TCP and UDP alike. The final class calls `Close` in its destructor.
template <class Interface>
class socket_device : public com_object<Interface> {
public:
    HRESULT Recv(IAsynIoOperation* offered) noexcept final { return receives_.submit(offered); }
    HRESULT Send(IAsynIoOperation* offered) noexcept final { return sends_.submit(offered); }
    HRESULT RecvFrom(IAsynIoOperation* offered) noexcept final { return Recv(offered); }
    HRESULT SendTo(IAsynIoOperation* offered) noexcept final { return Send(offered); }

    HRESULT Close() noexcept final {
        const auto lock = scheduler_->lock();
        receives_.abort();
        sends_.abort();
        socket_.close();
        on_closed();
        return S_OK;
    }

protected:
    using first_attempt = operation_queue::first_attempt;
    using readiness = watched_socket::readiness;

    socket_device(std::shared_ptr<scheduler> owner, watched_socket socket)
        : scheduler_(std::move(owner)), socket_(std::move(socket)) {}

    // Called with the lock held.

    /// 0 when the socket can move bytes, else the error number that says why not.
    virtual int prepare() = 0;
    virtual ssize_t transmit(std::span<const std::uint8_t> bytes, const operation& request) = 0;
    virtual void on_closed() = 0;

    const std::shared_ptr<scheduler> scheduler_;
    watched_socket socket_;

private:
    std::optional<outcome> try_receive(const operation& request) {
        return try_transfer(request, receives_, readiness::readable, [&](std::span<std::uint8_t> room) {
            return room.empty() ? 0 : ::recv(socket_.get(), room.data(), room.size(), 0);
        });
    }

    std::optional<outcome> try_send(const operation& request) {
        return try_transfer(request, sends_, readiness::writable,
                            [&](std::span<std::uint8_t> bytes) { return transmit(bytes, request); });
    }

    std::optional<outcome> try_transfer(const operation& request, task& queue, readiness needed, auto system_call) {
        const auto window = request.window();
        if (!window) return outcome{EINVAL};
        if (const int error = prepare()) return outcome{error};

        const ssize_t moved = system_call(window->bytes);
        if (moved >= 0) return outcome{0, static_cast<std::size_t>(moved)};
        if (errno != EAGAIN) return outcome{errno};
        socket_.enqueue_when(needed, queue);
        return std::nullopt;
    }

    operation_queue receives_{*scheduler_, first_attempt::on_delivery,
                              std::bind_front(&socket_device::try_receive, this)};
    operation_queue sends_{*scheduler_, first_attempt::in_call, std::bind_front(&socket_device::try_send, this)};
};

} // namespace vantrel::host
