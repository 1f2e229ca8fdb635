// The overlay's session protocol on channel 80 of the shared port: connect, acknowledged and resent requests,
// duplicate suppression and close, for every `P2pNetworkSocket` of the process.
#pragma once

#include "foundation/async/asyn_message_handler.h"
#include "foundation/async/timeout_handler.h"
#include "overlay/session/p2p_network_socket.h"
#include "overlay/session/session_packet.h"
#include "transfer/runtime/udp_socket.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace vantrel {

/// Takes the sockets that peers open to this node.
class incoming_session_handler {
public:
    virtual void Adopt(std::unique_ptr<P2pNetworkSocket> socket) = 0;

protected:
    ~incoming_session_handler() = default;
};

/// Process-wide. Its constructor starts the shared port's receiver thread and its destructor stops it. Datagrams
/// arrive on the receiver thread and are posted to the framework's thread, where everything else runs.
class SessionManager final : public iudp_data_handler, asyn_message_handler, timeout_handler {
public:
    /// The room for one payload: the shared port's datagram less its channel number and the session header.
    static constexpr std::uint32_t max_payload =
        udp_socket::max_datagram_size - udp_socket::channel_size - session_header::wire_size;
    static constexpr std::uint32_t max_resends = 5;
    /// Datagrams that wait at once for the framework's thread, at most. A flood from one socket outruns that thread,
    /// and each waiting datagram holds a few hundred bytes; this is some tens of milliseconds of the thread's work,
    /// and about ten times what the system's socket buffer holds for the whole port.
    static constexpr std::size_t max_waiting_datagrams = 8192;
    /// Keys of data packets remembered at once, for duplicate suppression, at most. Anyone who knows the id of a live
    /// socket (ids are counted up from 100) makes one with each new sequence number, and each is otherwise held for a
    /// minute; past this the oldest is forgotten first, so that under a flood a late copy may be delivered again, as
    /// after the minute. An SN at the largest connection limit that its settings name (1500) takes a few data
    /// packets a minute on each connection, and a thousand lookups at once add two each: far fewer than this.
    static constexpr std::size_t max_remembered_data = 32768;
    /// Completes an operation whose request was never acknowledged.
    static constexpr std::uint32_t request_timed_out = 1200;

    /// Whether the manager starts and stops the shared port's receiver thread. Simulations, which replace the
    /// port's link and hand datagrams over themselves, leave it alone.
    enum class receiver_thread { owned, not_owned };

    /// Makes the manager on first use; `thread` counts only then.
    static SessionManager& Instance(receiver_thread thread = receiver_thread::owned);
    /// Null while there is none.
    static SessionManager* existing();
    static void Destroy();

    explicit SessionManager(receiver_thread thread = receiver_thread::owned);
    ~SessionManager() override;

    /// Binds channel 80 and starts the timers. -1 when bound already, or the channel is taken.
    int Start();

    int register_socket(P2pNetworkSocket* socket);
    void unregister_socket(P2pNetworkSocket* socket);

    int connect(P2pNetworkSocket* socket, syn_io_handler* sink);
    int send(P2pNetworkSocket* socket, syn_io_handler* sink);
    int receive(P2pNetworkSocket* socket);
    int close(P2pNetworkSocket* socket);

    /// Null drops peers' connects unanswered.
    void set_incoming_handler(incoming_session_handler* handler) { incoming_ = handler; }

    /// The overlay's traffic: every datagram received on channel 80, and each data packet when it is first sent.
    /// Counted from both threads.
    static std::uint64_t traffic_bytes();

private:
    enum class message_id : std::uint32_t { datagram = 0 };
    enum class timer_id : std::uint32_t { retransmit = 0, forget_received = 1 };
    enum class request_kind : std::uint32_t { connect = 1, data = 2 };

    struct pending_request {
        std::uint32_t sent_tick = 0;
        std::uint32_t socket_id = 0;
        syn_io_handler* sink = nullptr;
        request_kind kind = request_kind::connect;
        std::uint32_t resends = 0;
        std::vector<std::uint8_t> packet;
        ip_endpoint destination;
    };
    struct received_datagram;

    using peer_key = std::tuple<ip_endpoint, std::uint32_t>;
    using data_key = std::tuple<ip_endpoint, std::uint32_t, std::uint32_t>;

    void on_datagram(ip_endpoint sender, udp_channel channel, const_bytes payload, cipher_type cipher) override;
    void on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    void free_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    void on_timeout(std::uint32_t id) override;

    void on_packet(ip_endpoint sender, udp_channel channel, const_bytes datagram);
    void on_data(ip_endpoint sender, udp_channel channel, const session_packet& packet);
    void on_connect_request(ip_endpoint sender, session_header header);
    void on_acknowledgement(ip_endpoint sender, session_header header);
    void on_peer_close(ip_endpoint sender, std::uint32_t socket_id);
    void resend_due_requests();
    void forget_old_data_keys();
    /// False when the packet is a duplicate.
    bool remember_data(const data_key& key);
    void forget_oldest_data_key();

    P2pNetworkSocket* find(std::uint32_t socket_id) const;
    void deliver(P2pNetworkSocket& socket, std::vector<std::uint8_t> payload, ip_endpoint sender);
    void drop_requests_of(std::uint32_t socket_id);
    void forget_accepted(const P2pNetworkSocket& socket);
    int transmit(const_bytes packet, ip_endpoint destination, udp_channel channel = udp_channel::overlay);
    std::uint32_t start_request(P2pNetworkSocket& socket, syn_io_handler* sink, request_kind kind, const_bytes payload);

    receiver_thread thread_;
    std::unique_ptr<udp_socket> udp_;
    bool started_ = false;
    std::set<std::uint32_t> waiting_;
    std::map<std::uint32_t, P2pNetworkSocket*> sockets_;
    std::map<std::uint32_t, pending_request> requests_;
    critical_section accepted_lock_; ///< guards `accepted_`
    std::map<peer_key, session_header_bytes> accepted_;
    using data_keys = std::map<data_key, std::chrono::sys_seconds>;
    data_keys received_;
    std::deque<data_keys::iterator> received_order_; ///< `received_` from the oldest, by which it is forgotten
    incoming_session_handler* incoming_ = nullptr;
    std::atomic<std::size_t> waiting_datagrams_ = 0; ///< posted to the framework's thread and not yet handled
};

} // namespace vantrel
