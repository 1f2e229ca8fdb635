// The one UDP socket that all of the component's datagrams share, and the channels that divide it.
#pragma once

#include "foundation/base/bytes.h"
#include "foundation/net/ip_address.h"
#include "foundation/threading/critical_section.h"
#include "transfer/wire/cipher_type.h"

namespace vantrel {

/// The first two bytes of every datagram on the shared port, little-endian.
enum class udp_channel : std::uint16_t { unbound = 0, overlay = 80, transfer = 8080 };

/// Receives one channel's datagrams. Runs on the receiver thread with the channel-table lock held, so it must not
/// wait for a thread that binds or unbinds a channel.
class iudp_data_handler {
public:
    virtual ~iudp_data_handler() = default;
    /// `payload` is what follows the channel number, and lives only during the call.
    virtual void on_datagram(ip_endpoint sender, udp_channel channel, const_bytes payload, cipher_type cipher) = 0;
    /// The lock that `on_datagram` takes for every datagram, or null. The receiver thread enters it once for a run of
    /// datagrams that it hands to handlers of the same lock, after the channel-table lock, so that a burst costs one
    /// taking of the lock, not one for each datagram; it lets go of both between runs.
    virtual critical_section* datagram_lock() { return nullptr; }
};

/// Where the shared port's datagrams leave: the system's socket, or a link that a simulation puts in its place.
class datagram_link {
public:
    /// The bytes sent, or -1. It runs while the thread that sends posted datagrams holds the right to: a datagram that
    /// it hands over at once goes to a handler that takes no lock of the transfer layer.
    virtual int send_to(const_bytes datagram, ip_endpoint destination) = 0;

protected:
    ~datagram_link() = default;
};

/// One channel of the shared port. The owner unbinds it before deleting it.
class udp_socket {
public:
    udp_socket() = default;
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;
    ~udp_socket() { unbind(); }

    /// A null handler is ignored.
    void set_handler(iudp_data_handler* handler);
    /// False when this socket has a channel already, or another socket has this one.
    bool bind(udp_channel channel);
    /// Waits while a datagram of any channel is being handled.
    void unbind();
    udp_channel channel() const { return channel_; }

    /// The result of the system's send, or -1 when this socket is unbound or the datagram does not fit. From any
    /// thread.
    int send_to(const_bytes payload, ip_endpoint destination, udp_channel destination_channel,
                cipher_type cipher) const;
    /// Frames the datagram as `send_to` does and queues it; it leaves with the next `send_posted_datagrams` of any
    /// thread, in the order of posting. False when this socket is unbound or the datagram does not fit. From any
    /// thread, which then calls `send_posted_datagrams` itself before long.
    bool post_to(const_bytes payload, ip_endpoint destination, udp_channel destination_channel,
                 cipher_type cipher) const;

    /// The shared socket's port, 0 while it is closed.
    static std::uint16_t local_port();

    /// A framed datagram is at most this, scrambled or not.
    static constexpr std::uint32_t max_datagram_size = 1440;
    static constexpr std::uint32_t channel_size = 2;

private:
    friend class udp_dispatcher_thread;

    udp_channel channel_ = udp_channel::unbound;
    iudp_data_handler* handler_ = nullptr;
};

/// Opens the shared socket on the port of setting "port_udp" (or the next free one, in steps of 10) and starts the
/// receiver thread. False when it is running already, or when it cannot be opened. It opens again after a stop.
bool start_udp_dispatcher();
/// Always true.
bool stop_udp_dispatcher();

/// Sends the datagrams that this thread has posted, and those of other threads queued before them, with as few calls
/// of the system as it can. A thread that finds another one sending waits for it. Nothing happens while this thread
/// holds the channel-table lock (the receiver thread sends what its handlers posted once it has let go) or the lock of
/// `send_posted_datagrams_on_release`.
void send_posted_datagrams();
/// Has the thread that lets go of `lock` for good send what it posted, once the lock is free. One lock for the
/// process; set it before the lock is shared.
void send_posted_datagrams_on_release(critical_section& lock);

/// Sends the shared port's datagrams through `link` in place of the socket; null puts the socket back.
void replace_datagram_link(datagram_link* link);
/// Hands a datagram to its channel as the receiver thread does. True when a handler took it.
bool deliver_datagram(const_bytes datagram, ip_endpoint sender);

} // namespace vantrel
