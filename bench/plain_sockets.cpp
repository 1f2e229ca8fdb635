#include "bench/plain_sockets.h"

#include "bench/stream_format.h"
#include "host/framework/unique_descriptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel::bench {
namespace {

using host::unique_descriptor;
using std::chrono::steady_clock;

/// As large as the plug-in makes the buffers of its own UDP socket.
constexpr int udp_buffer_size = 0x40000;
/// How long a receive may wait before the other end is taken for dead.
constexpr timeval receive_patience{.tv_sec = 5, .tv_usec = 0};

[[noreturn]] void throw_system_error(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void check(int result, const char* what) {
    if (result < 0) throw_system_error(what);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

sockaddr* as_address(sockaddr_in& address) {
    return reinterpret_cast<sockaddr*>(&address);
}

unique_descriptor open_socket(int type) {
    unique_descriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!socket) throw_system_error("cannot open a socket");
    check(::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &receive_patience, sizeof receive_patience),
          "cannot set a time-out");
    return socket;
}

/// A socket on the loopback interface with a port of the system's choice.
struct bound_socket {
    unique_descriptor socket;
    sockaddr_in address = loopback(0);

    explicit bound_socket(int type) : socket(open_socket(type)) {
        socklen_t length = sizeof address;
        check(::bind(socket.get(), as_address(address), sizeof address), "cannot bind");
        check(::getsockname(socket.get(), as_address(address), &length), "cannot read a socket's address");
    }
};

void set_buffers(const unique_descriptor& socket, int size) {
    check(::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size), "cannot size a buffer");
    check(::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), "cannot size a buffer");
}

/// Counts what `receive_one` gives for `duration` from the first byte, then raises `done`. A receive that fails
/// before the end throws.
double count_for(std::chrono::seconds duration, std::atomic<bool>& done, auto receive_one) {
    std::uint64_t counted = 0;
    steady_clock::time_point started;
    for (;;) {
        const ssize_t received = receive_one();
        if (received <= 0) {
            done = true;
            if (received == 0) throw std::runtime_error("the sender closed its socket early");
            throw_system_error("a receive failed");
        }
        const auto now = steady_clock::now();
        if (counted == 0) started = now;
        counted += static_cast<std::uint64_t>(received);
        if (now - started >= duration) {
            done = true;
            return megabytes_per_second(counted, std::chrono::duration_cast<std::chrono::microseconds>(now - started));
        }
    }
}

/// Runs `send_one` on a thread of its own until the counting on this one is done, and then `unblock` so that the
/// sender cannot be left waiting.
double measure(std::chrono::seconds duration, auto send_one, auto receive_one, auto unblock) {
    std::atomic<bool> done = false;
    const std::jthread sender([&] {
        while (!done && (send_one() >= 0 || errno == ENOBUFS || errno == EAGAIN)) {
        }
    });
    try {
        const double goodput = count_for(duration, done, receive_one);
        unblock();
        return goodput;
    } catch (...) {
        unblock();
        throw;
    }
}

} // namespace

double plain_tcp_goodput(std::chrono::seconds duration) {
    bound_socket listener(SOCK_STREAM);
    check(::listen(listener.socket.get(), 1), "cannot listen");
    const unique_descriptor sender = open_socket(SOCK_STREAM);
    check(::connect(sender.get(), as_address(listener.address), sizeof listener.address), "cannot connect");
    unique_descriptor receiver(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!receiver) throw_system_error("cannot accept");

    const std::vector<std::uint8_t> written(write_size);
    std::vector<std::uint8_t> read(read_size);
    return measure(
        duration, [&] { return ::send(sender.get(), written.data(), written.size(), MSG_NOSIGNAL); },
        [&] { return ::recv(receiver.get(), read.data(), read.size(), 0); },
        [&] { receiver = unique_descriptor(); }); // closing with unread bytes resets the stream
}

double plain_udp_goodput(std::chrono::seconds duration) {
    bound_socket receiver(SOCK_DGRAM);
    const unique_descriptor sender = open_socket(SOCK_DGRAM);
    set_buffers(receiver.socket, udp_buffer_size);
    set_buffers(sender, udp_buffer_size);

    const std::vector<std::uint8_t> datagram(plain_datagram_size);
    std::vector<std::uint8_t> room(plain_datagram_size);
    return measure(
        duration,
        [&] {
            return ::sendto(sender.get(), datagram.data(), datagram.size(), 0, as_address(receiver.address),
                            sizeof receiver.address);
        },
        [&] { return ::recvfrom(receiver.socket.get(), room.data(), room.size(), 0, nullptr, nullptr); }, [] {});
}

} // namespace vantrel::bench
