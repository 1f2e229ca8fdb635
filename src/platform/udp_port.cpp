#include "platform/udp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

namespace vantrel::platform {
namespace {

sockaddr_in address_of(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ip;
    return address;
}

} // namespace

udp_port::udp_port() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP)) {}

bool udp_port::set_buffer_sizes(std::uint32_t bytes) {
    const int size = static_cast<int>(bytes);
    return ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0 &&
           ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

bool udp_port::bind(std::uint16_t port) {
    const sockaddr_in address = address_of(INADDR_ANY, port);
    return ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int udp_port::send_to(std::span<const std::uint8_t> datagram, std::uint32_t ip, std::uint16_t port) const {
    const sockaddr_in address = address_of(ip, port);
    return static_cast<int>(::sendto(socket_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

std::size_t udp_port::send_batch(std::span<const departure> departures) const {
    std::size_t sent = 0;
    while (!departures.empty()) {
        const std::size_t count = std::min(departures.size(), most_batched);
        std::array<mmsghdr, most_batched> messages{};
        std::array<iovec, most_batched> pieces{};
        std::array<sockaddr_in, most_batched> addresses{};
        for (std::size_t index = 0; index < count; ++index) {
            const departure& next = departures[index];
            addresses[index] = address_of(next.ip, next.port);
            // The system does not write through the piece; its type only lacks the const.
            pieces[index] = {.iov_base = const_cast<std::uint8_t*>(next.datagram.data()),
                             .iov_len = next.datagram.size()};
            msghdr& header = messages[index].msg_hdr;
            header.msg_name = &addresses[index];
            header.msg_namelen = sizeof addresses[index];
            header.msg_iov = &pieces[index];
            header.msg_iovlen = 1;
        }
        const int taken = ::sendmmsg(socket_.get(), messages.data(), static_cast<unsigned int>(count), MSG_NOSIGNAL);
        // The call fails only when the first datagram does; that one is dropped.
        if (taken > 0) sent += static_cast<std::size_t>(taken);
        departures = departures.subspan(taken > 0 ? static_cast<std::size_t>(taken) : 1);
    }
    return sent;
}

int udp_port::receive_from(std::span<std::uint8_t> buffer, sender& from) const {
    sockaddr_in address{};
    socklen_t address_size = sizeof address;
    // With MSG_TRUNC the result is the datagram's whole length, so one that was cut short can be told.
    const auto length = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&address), &address_size);
    if (length < 0 || static_cast<std::size_t>(length) > buffer.size()) return -1;
    from = {.ip = address.sin_addr.s_addr, .port = ntohs(address.sin_port)};
    return static_cast<int>(length);
}

int udp_port::receive_batch(std::span<arrival> arrivals) const {
    const std::size_t count = std::min(arrivals.size(), most_batched);
    std::array<mmsghdr, most_batched> messages{};
    std::array<iovec, most_batched> pieces{};
    std::array<sockaddr_in, most_batched> addresses{};
    for (std::size_t index = 0; index < count; ++index) {
        pieces[index] = {.iov_base = arrivals[index].room.data(), .iov_len = arrivals[index].room.size()};
        msghdr& header = messages[index].msg_hdr;
        header.msg_name = &addresses[index];
        header.msg_namelen = sizeof addresses[index];
        header.msg_iov = &pieces[index];
        header.msg_iovlen = 1;
    }
    const int taken = ::recvmmsg(socket_.get(), messages.data(), static_cast<unsigned int>(count), 0, nullptr);
    for (int index = 0; index < taken; ++index) {
        const auto position = static_cast<std::size_t>(index);
        const mmsghdr& message = messages[position];
        const bool cut_short = (message.msg_hdr.msg_flags & MSG_TRUNC) != 0;
        arrivals[position].length = cut_short ? -1 : static_cast<int>(message.msg_len);
        arrivals[position].from = {.ip = addresses[position].sin_addr.s_addr,
                                   .port = ntohs(addresses[position].sin_port)};
    }
    return taken < 0 ? -1 : taken;
}

std::uint16_t udp_port::local_port() const {
    sockaddr_in address{};
    socklen_t address_size = sizeof address;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &address_size) != 0) return 0;
    return ntohs(address.sin_port);
}

} // namespace vantrel::platform
