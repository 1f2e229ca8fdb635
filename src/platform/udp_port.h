// IPv4 addresses here are 32-bit values in network order, and ports are in host order.
#pragma once

#include "platform/file_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::platform {

/// A UDP socket of IPv4 whose sends and receives never block.
class udp_port {
public:
    /// Check `is_open` afterwards.
    udp_port();

    bool is_open() const { return static_cast<bool>(socket_); }
    /// Both the receive and the send buffer.
    bool set_buffer_sizes(std::uint32_t bytes);
    /// To every local address. Port 0 lets the system choose. A failure leaves the socket open and unbound.
    bool bind(std::uint16_t port);

    /// The bytes sent, or -1.
    int send_to(std::span<const std::uint8_t> datagram, std::uint32_t ip, std::uint16_t port) const;

    struct departure {
        std::span<const std::uint8_t> datagram;
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
    };
    /// Sends each datagram of `departures`, in their order, with one call of the system for up to `most_batched` of
    /// them. A datagram that the system refuses is lost as one of `send_to` would be, and those after it still go.
    /// The number sent.
    std::size_t send_batch(std::span<const departure> departures) const;

    struct sender {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
    };
    /// The length of the datagram taken, or -1 when none waits or the receive failed. A datagram that does not fit
    /// `buffer` is lost and gives -1.
    int receive_from(std::span<std::uint8_t> buffer, sender& from) const;

    /// The room for one datagram of `receive_batch`, and what came into it.
    struct arrival {
        std::span<std::uint8_t> room;
        /// -1 for a datagram that did not fit the room, which is lost.
        int length = 0;
        sender from;
    };
    /// At most this many datagrams are taken or sent with one call of the system.
    static constexpr std::size_t most_batched = 64;
    /// Takes up to one datagram for each of `arrivals` (and `most_batched` at most) from those that wait, in the order
    /// in which they came, with one call of the system. The number taken, or -1 when none waits or the receive failed.
    int receive_batch(std::span<arrival> arrivals) const;

    /// 0 when unbound or the query fails.
    std::uint16_t local_port() const;
    /// Readable while a datagram waits.
    const file_descriptor& descriptor() const { return socket_; }

private:
    file_descriptor socket_;
};

} // namespace vantrel::platform
