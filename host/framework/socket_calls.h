// The system calls that the sockets share. An int result is 0 or an error number.
#pragma once

#include "host/framework/scheduler.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace vantrel::host {

inline constexpr int socket_flags = SOCK_NONBLOCK | SOCK_CLOEXEC;

/// An IPv4 address and a port, as the system calls take them.
class socket_address {
public:
    static constexpr socklen_t size = sizeof(sockaddr_in);

    socket_address() = default;
    socket_address(std::uint32_t ip, std::uint16_t port);

    std::uint32_t ip() const { return address_.sin_addr.s_addr; }
    std::uint16_t port() const { return ntohs(address_.sin_port); }
    sockaddr* data() { return reinterpret_cast<sockaddr*>(&address_); }

private:
    sockaddr_in address_{};
};

enum class socket_end { local, remote };

int open_socket(watched_socket& socket, int type);
int set_option(const watched_socket& socket, int level, int option, int value);
/// What every TCP socket gets. Accepted sockets inherit it from the listener.
void tune_stream(const watched_socket& socket);
int bind_to_all_addresses(const watched_socket& socket, std::uint16_t port);
int read_address(const watched_socket& socket, socket_end end, socket_address& address);

} // namespace vantrel::host
