// One message connection of the overlay, carried by the session protocol on channel 80 of the shared port.
#pragma once

#include "foundation/async/asyn_io_operation.h"
#include "foundation/net/ip_address.h"

#include <deque>
#include <vector>

namespace vantrel {

class P2pNetworkSocket;

/// The sink of a socket's owner. Any of these may delete the socket.
class syn_io_handler {
public:
    /// A request timed out, or the peer closed.
    virtual void on_failed(P2pNetworkSocket& socket) = 0;
    virtual void on_sent(P2pNetworkSocket& socket) = 0;
    virtual void on_connected(P2pNetworkSocket& socket) = 0;

protected:
    ~syn_io_handler() = default;
};

/// Sends one payload (an encoded overlay command) per request, each acknowledged and resent by `SessionManager`.
/// The operations it is given stay its own; whoever issues them may delete them at any time. Framework thread only.
class P2pNetworkSocket {
public:
    enum class socket_state : std::uint32_t { idle = 0, connecting = 1, connected = 2 };

    static constexpr std::uint32_t unconnected_id = 999999;
    static constexpr std::uint32_t initial_rto_ms = 300;
    static constexpr std::uint32_t min_rto_ms = 20;
    static constexpr std::uint32_t max_rto_ms = 1000;
    /// Payloads held for a receive that has not been posted, unless the owner sets a bound of its own: room for what
    /// a peer sends while a lookup, which reads one answer to each question, is between two reads.
    static constexpr std::size_t default_receive_limit = 64;
    /// The bound of a socket that a peer opened, until its owner raises it. Its first command goes straight into the
    /// receive that the adopter posts; a sound peer then waits for the answer, so one more payload is room to spare,
    /// while a stranger that sends on without being read holds at most this many (some 2.8 KiB) for half a minute.
    static constexpr std::size_t accepted_receive_limit = 2;

    /// Registers with the session manager, which it makes if need be.
    explicit P2pNetworkSocket(ip_endpoint remote);
    P2pNetworkSocket(const P2pNetworkSocket&) = delete;
    P2pNetworkSocket& operator=(const P2pNetworkSocket&) = delete;
    virtual ~P2pNetworkSocket();

    /// The operation, when given, completes when the peer accepts, unless `sink` hears of it instead.
    int connect(asyn_io_operation* operation, syn_io_handler* sink);
    /// The operation's data window is the payload. -1 unless connected, or when the payload does not fit a datagram.
    int send(asyn_io_operation* operation, syn_io_handler* sink);
    /// -1 unless connected. The next payload is copied into the operation's buffer, which is grown to fit.
    int receive(asyn_io_operation* operation);
    void close();

    /// The standing sink, told of the peer's close. May be null.
    void set_handler(syn_io_handler* handler) { handler_ = handler; }
    /// Payloads held for a receive that has not been posted, at most; what arrives beyond it is acknowledged and
    /// dropped. Its owner chooses it by how fast it reads. Lowering it keeps what is held already.
    void set_receive_limit(std::size_t limit) { receive_limit_ = limit; }

    /// Takes a round trip in milliseconds into the retransmission time-out.
    void UpdateRto(std::uint32_t sample_ms);

    std::uint32_t local_id() const { return local_id_; }
    std::uint32_t remote_id() const { return remote_id_; }
    ip_endpoint remote() const { return remote_; }
    socket_state state() const { return state_; }
    std::uint32_t rto_ms() const { return rto_ms_; }
    std::size_t queued() const { return queue_.size(); }

private:
    friend class SessionManager;

    std::uint32_t local_id_;
    std::uint32_t remote_id_ = unconnected_id;
    ip_endpoint remote_;
    io_request connect_op_, receive_op_, send_op_;
    syn_io_handler* handler_ = nullptr;
    socket_state state_ = socket_state::idle;
    std::uint32_t rto_ms_ = initial_rto_ms;
    std::size_t receive_limit_ = default_receive_limit;
    std::deque<std::vector<std::uint8_t>> queue_; ///< payloads that came while no receive was waiting
};

} // namespace vantrel
