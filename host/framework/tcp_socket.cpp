#include "host/framework/tcp_socket.h"

#include "host/framework/errors.h"

#include <netinet/tcp.h>

namespace vantrel::host {
namespace {

/// With these the system gives up after 15 to 20 seconds, where it would take two minutes.
constexpr int connect_retries = 3;

} // namespace

tcp_socket::tcp_socket(std::shared_ptr<scheduler> owner, std::shared_ptr<name_service> names, watched_socket accepted)
    : socket_device(std::move(owner), std::move(accepted)), names_(std::move(names)), connected_(socket_) {}

HRESULT tcp_socket::Connect(IAsynIoOperation* offered, std::uint32_t host_length, const char* host, std::uint16_t port,
                            std::uint32_t) noexcept {
    return operation::begin(offered, *scheduler_, [&](operation& request) {
        if (connected_) return request.finish({EISCONN});
        if (!connects_.empty()) return request.finish({EALREADY});
        if (!host || port == 0) return request.finish({EINVAL});
        start_connect(request, {host, host_length}, port);
    });
}

void tcp_socket::start_connect(operation& request, std::string host, std::uint16_t port) {
    socket_.close(); // left by an attempt that was cancelled
    destination_ = std::make_shared<destination>(destination{port, std::nullopt});
    names_->look_up(std::move(host), [this, wanted = std::weak_ptr(destination_)](name_answer answer) {
        if (wanted.expired()) return;
        destination_->host = std::move(answer);
        scheduler_->enqueue(connects_);
    });
    connects_.add(request);
}

std::optional<outcome> tcp_socket::try_connect() {
    const auto& host = destination_->host;
    if (!host) return std::nullopt;

    const int error = host->error != 0 ? host->error : dial({host->addresses.front(), destination_->port});
    if (error == EINPROGRESS || error == EALREADY) {
        socket_.enqueue_when(readiness::writable, connects_);
        return std::nullopt;
    }
    connected_ = error == 0;
    if (!connected_) socket_.close();
    return outcome{error};
}

/// The first call starts the attempt, and the later ones tell how it stands.
int tcp_socket::dial(socket_address peer) {
    if (!socket_) {
        if (const int error = open_socket(socket_, SOCK_STREAM)) return error;
        tune_stream(socket_);
        set_option(socket_, IPPROTO_TCP, TCP_SYNCNT, connect_retries);
    }
    return error_of(::connect(socket_.get(), peer.data(), socket_address::size));
}

HRESULT tcp_socket::GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) noexcept {
    return get_address(socket_end::local, ip, port);
}

HRESULT tcp_socket::GetRemoteAddress(std::uint32_t* ip, std::uint16_t* port) noexcept {
    return get_address(socket_end::remote, ip, port);
}

HRESULT tcp_socket::get_address(socket_end end, std::uint32_t* ip, std::uint16_t* port) {
    if (!ip || !port) return E_POINTER;
    const auto lock = scheduler_->lock();
    socket_address address;
    if (const int error = read_address(socket_, end, address)) return to_hresult(error);
    *ip = address.ip();
    *port = address.port();
    return S_OK;
}

int tcp_socket::prepare() {
    return connected_ ? 0 : ENOTCONN;
}

ssize_t tcp_socket::transmit(std::span<const std::uint8_t> bytes, const operation&) {
    return ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void tcp_socket::on_closed() {
    connects_.abort();
    destination_.reset();
    connected_ = false;
}

} // namespace vantrel::host
