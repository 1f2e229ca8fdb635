#include "host/framework/udp_socket.h"

#include "host/framework/errors.h"
#include "host/framework/socket_calls.h"

namespace vantrel::host {

HRESULT udp_socket::Bind(std::uint16_t port) noexcept {
    const auto lock = scheduler_->lock();
    if (const int error = prepare()) return to_hresult(error);
    return to_hresult(bind_to_all_addresses(socket_, port));
}

int udp_socket::prepare() {
    if (closed_ || scheduler_->closed()) return EBADF;
    return socket_ ? 0 : open_socket(socket_, SOCK_DGRAM);
}

ssize_t udp_socket::transmit(std::span<const std::uint8_t> bytes, const operation& request) {
    socket_address destination(request.ip(), request.port());
    return ::sendto(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, destination.data(), socket_address::size);
}

} // namespace vantrel::host
