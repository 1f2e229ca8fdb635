#include "host/framework/socket_calls.h"

#include "host/framework/errors.h"

#include <netinet/tcp.h>

namespace vantrel::host {

socket_address::socket_address(std::uint32_t ip, std::uint16_t port) {
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = ip;
    address_.sin_port = htons(port);
}

int open_socket(watched_socket& socket, int type) {
    unique_descriptor opened(::socket(AF_INET, type | socket_flags, 0));
    return opened ? socket.assign(std::move(opened)) : errno;
}

int set_option(const watched_socket& socket, int level, int option, int value) {
    return error_of(::setsockopt(socket.get(), level, option, &value, sizeof value));
}

// Without the probes, a receive from a peer that has vanished would wait for ever. With them it fails in two minutes.
void tune_stream(const watched_socket& socket) {
    constexpr int seconds_before_probing = 60;
    constexpr int seconds_between_probes = 15;
    constexpr int probes = 4;
    set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    set_option(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, seconds_before_probing);
    set_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, seconds_between_probes);
    set_option(socket, IPPROTO_TCP, TCP_KEEPCNT, probes);
}

int bind_to_all_addresses(const watched_socket& socket, std::uint16_t port) {
    return error_of(::bind(socket.get(), socket_address(INADDR_ANY, port).data(), socket_address::size));
}

int read_address(const watched_socket& socket, socket_end end, socket_address& address) {
    socklen_t size = socket_address::size;
    const auto query = end == socket_end::local ? ::getsockname : ::getpeername;
    return error_of(query(socket.get(), address.data(), &size));
}

} // namespace vantrel::host
