#include "bench/plain_link.h"

#include "bench/plain_sockets.h"
#include "bench/stream_format.h"
#include "host/framework/unique_descriptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace vantrel::bench {
namespace {

using host::unique_descriptor;
using std::chrono::steady_clock;

/// As large as the plug-in makes the buffers of its own UDP socket.
constexpr int udp_buffer_size = 0x40000;
/// How long a receive or a send may wait before the other end is taken for dead.
constexpr timeval patience{.tv_sec = 10, .tv_usec = 0};
/// How much longer than the receiver counts the datagrams keep coming, for it to see the end of its count.
constexpr std::chrono::seconds udp_overrun{1};

[[noreturn]] void throw_system_error(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void check(int result, const char* what) {
    if (result < 0) throw_system_error(what);
}

sockaddr* as_address(sockaddr_in& address) {
    return reinterpret_cast<sockaddr*>(&address);
}

unique_descriptor open_socket(int type) {
    unique_descriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!socket) throw_system_error("cannot open a socket");
    check(::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), "cannot set a time-out");
    check(::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience), "cannot set a time-out");
    if (type == SOCK_DGRAM) {
        constexpr int size = udp_buffer_size;
        check(::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size), "cannot size a buffer");
        check(::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), "cannot size a buffer");
    }
    return socket;
}

int socket_type(const std::string& protocol) {
    if (protocol == "tcp") return SOCK_STREAM;
    if (protocol == "udp") return SOCK_DGRAM;
    throw std::runtime_error("no such protocol: " + protocol);
}

} // namespace

double plain_receive(const std::string& protocol, std::chrono::seconds duration,
                     const std::function<void(std::uint16_t)>& on_port) {
    const int type = socket_type(protocol);
    unique_descriptor socket = open_socket(type);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    check(::bind(socket.get(), as_address(address), sizeof address), "cannot bind");
    check(::getsockname(socket.get(), as_address(address), &length), "cannot read a socket's address");
    if (type == SOCK_STREAM) check(::listen(socket.get(), 1), "cannot listen");
    on_port(ntohs(address.sin_port));
    if (type == SOCK_STREAM) {
        unique_descriptor stream(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!stream) throw_system_error("no stream came");
        socket = std::move(stream);
    }

    // Closing a stream with unread bytes resets it, which ends its sender.
    std::vector<std::uint8_t> room(type == SOCK_STREAM ? read_size : plain_datagram_size);
    std::uint64_t counted = 0;
    steady_clock::time_point started;
    for (;;) {
        const ssize_t received = ::recv(socket.get(), room.data(), room.size(), 0);
        if (received == 0) throw std::runtime_error("the sender closed its socket early");
        if (received < 0) throw_system_error("a receive failed");
        const auto now = steady_clock::now();
        if (counted == 0) started = now;
        counted += static_cast<std::uint64_t>(received);
        if (now - started >= duration)
            return megabytes_per_second(counted, std::chrono::duration_cast<std::chrono::microseconds>(now - started));
    }
}

void plain_send(const std::string& protocol, const std::string& address, std::uint16_t port,
                std::chrono::seconds duration) {
    const int type = socket_type(protocol);
    const unique_descriptor socket = open_socket(type);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    check(::connect(socket.get(), as_address(peer), sizeof peer), "cannot connect");

    const std::vector<std::uint8_t> written(type == SOCK_STREAM ? write_size : plain_datagram_size);
    const auto deadline = steady_clock::now() + duration + udp_overrun;
    for (;;) {
        const ssize_t sent = ::send(socket.get(), written.data(), written.size(), MSG_NOSIGNAL);
        if (type == SOCK_DGRAM) {
            // A datagram that finds no room, or a receiver that has gone, is only a loss.
            if (steady_clock::now() >= deadline) return;
        } else if (sent < 0) {
            if (errno == EAGAIN) throw std::runtime_error("the receiver stopped reading");
            if (errno == EPIPE || errno == ECONNRESET) return; // the receiver has counted, and closed
            throw_system_error("a send failed");
        }
    }
}

} // namespace vantrel::bench
