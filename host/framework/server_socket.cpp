#include "host/framework/server_socket.h"

#include "host/framework/errors.h"
#include "host/framework/tcp_socket.h"

#include <arpa/inet.h>

#include <array>
#include <string_view>

namespace vantrel::host {
namespace {

constexpr std::chrono::milliseconds shortage_pause{100};

bool is_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

HRESULT server_socket::Listen(std::uint16_t port, IAsynIoOperation* offered) noexcept {
    return operation::begin(offered, *scheduler_, [&](operation& request) {
        if (socket_) return request.finish({EINVAL});
        const int error = start_listening(port);
        if (error != 0) socket_.close();
        request.finish({error});
    });
}

int server_socket::start_listening(std::uint16_t port) {
    if (const int error = open_socket(socket_, SOCK_STREAM)) return error;
    set_option(socket_, SOL_SOCKET, SO_REUSEADDR, 1);
    tune_stream(socket_);
    if (const int error = bind_to_all_addresses(socket_, port)) return error;
    return error_of(::listen(socket_.get(), SOMAXCONN));
}

HRESULT server_socket::GetLocalAddress(IStringSetter* ip, std::uint16_t* port) noexcept {
    if (!ip || !port) return E_POINTER;
    socket_address address;
    auto lock = scheduler_->lock();
    if (const int error = read_address(socket_, socket_end::local, address)) return to_hresult(error);
    lock.unlock();

    const in_addr number{address.ip()};
    std::array<char, INET_ADDRSTRLEN> buffer{};
    const std::string_view text = ::inet_ntop(AF_INET, &number, buffer.data(), buffer.size());
    *port = address.port();
    return ip->SetString(static_cast<std::uint32_t>(text.size()), text.data());
}

HRESULT server_socket::Accept(IAsynIoOperation* offered) noexcept {
    return operation::begin_for_object(offered, *scheduler_, [this](operation& request) { accepts_.add(request); });
}

std::optional<outcome> server_socket::try_accept(operation& request) {
    watched_socket accepted(*scheduler_);
    unique_descriptor connection(::accept4(socket_.get(), nullptr, nullptr, socket_flags));
    const int error = connection ? accepted.assign(std::move(connection)) : errno;
    if (error == EAGAIN) {
        socket_.enqueue_when(watched_socket::readiness::readable, accepts_);
        return std::nullopt;
    }
    if (is_shortage(error)) {
        // Callers answer a failed accept with another, which would fail at once.
        scheduler_->enqueue_at(accepts_, scheduler_->now() + shortage_pause);
        return std::nullopt;
    }
    if (error == 0) request.attach(make_com<tcp_socket>(scheduler_, names_, std::move(accepted)));
    return outcome{error};
}

HRESULT server_socket::Close() noexcept {
    const auto lock = scheduler_->lock();
    accepts_.abort();
    socket_.close();
    return S_OK;
}

} // namespace vantrel::host
