// Who receives which datagram of channel 8080, and the passive objects made for requests that nobody expected.
#pragma once

#include "foundation/device/asyn_tcp_device.h"
#include "transfer/runtime/connection_key.h"
#include "transfer/runtime/name_port_pair.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/udp_cmd_handler.h"
#include "transfer/wire/cipher_type.h"
#include "transfer/wire/transfer_commands.h"
#include "transfer/wire/udt_cmd.h"
#include "traversal/wire/traversal_commands.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace vantrel {

struct udt_relayer_query;
struct udt_relayer_query_response;
struct udt_relay_data;
struct udt_relay_request;
struct udt_relay_request_response;
struct udt_relay_command;
struct udt_relay_command_response;

/// The key under which a receiver of `Command` waits: its connection for a reliable-UDP packet, the sequence of its
/// request for the answers and hellos of punching and brokering.
template <class Command>
struct routing_key {
    using type = connection_key;
};
template <>
struct routing_key<udp_traversal_request_response> {
    using type = std::uint32_t;
};
template <>
struct routing_key<udp_traversal_hello> {
    using type = std::uint32_t;
};
template <>
struct routing_key<udp_broker_hello> {
    using type = std::uint32_t;
};
/// A relay search's answers come under its sequence, a relay channel's answer under its dummy port, and a relay's
/// commands under its requester and the relay's sequence.
template <>
struct routing_key<udt_relayer_query_response> {
    using type = std::uint32_t;
};
template <>
struct routing_key<udt_relay_request_response> {
    using type = std::uint16_t;
};
template <>
struct routing_key<udt_relay_command> {
    using type = name_port_pair;
};
template <class Command>
using routing_key_t = typename routing_key<Command>::type;

/// What the registry keeps alive for a request that nobody expected, until it ends itself or the registry goes.
class passive_object {
public:
    virtual ~passive_object() = default;
};

/// The two sets of passive strategies.
enum class passive_set { broker, punch_hole };

/// The devices that the registry makes for a request that nobody expected, each kind bounded on its own while it waits
/// for its opening.
enum class passive_device_kind {
    reliable_udp, ///< for a first request 100, 110 or 115
    relayed,      ///< the answering stream of a relay, for its first 54
};

/// Hears the commands that ask this node to connect back to a requester: over TCP, or over reliable UDP; with the
/// handshake sent plain, or wrapped for a relay server ("reverse").
class broker_command_sink {
public:
    virtual ~broker_command_sink() = default;
    virtual void on_broker_command(const std::string& requester_peer_id, std::uint32_t requester_ip,
                                   std::uint16_t requester_port, std::uint32_t sequence, std::uint32_t session_id,
                                   std::uint8_t reliable_udp, std::uint8_t reverse) = 0;
};

/// The node's relaying service, which the registry owns from the transfer layer's start to its stop. Called with the
/// transfer-layer lock held.
class peer_relay_service {
public:
    virtual ~peer_relay_service() = default;
    /// True when the packet belongs to a relay and has been forwarded or queued; the packet is rewritten on the way.
    virtual bool relay_packet(ip_endpoint sender, udt_cmd& packet) = 0;
    virtual void on_relay_request(const std::string& requestor_ip, std::uint16_t requestor_port,
                                  const udt_relay_request& request) = 0;
    virtual void on_relay_command_response(ip_endpoint sender, const udt_relay_command_response& response) = 0;
};

/// Handlers by key, unique. The tables do not own the handlers.
template <class Key, class Command>
class handler_table {
public:
    /// Replaces what was there.
    void set(const Key& key, udp_cmd_handler<Command>& handler) { handlers_[key] = &handler; }
    void remove(const Key& key) { handlers_.erase(key); }
    udp_cmd_handler<Command>* find(const Key& key) const {
        const auto found = handlers_.find(key);
        return found == handlers_.end() ? nullptr : found->second;
    }

private:
    std::map<Key, udp_cmd_handler<Command>*> handlers_;
};

/// Created at the transfer layer's start and destroyed at its stop, on the framework's thread. Every operation takes
/// the transfer-layer lock, which is re-entrant, so handlers may call them from their callbacks. Destroying it deletes
/// the passive strategies and the disposer; handlers still registered are not told.
class transfer_layer_registry {
public:
    /// What becomes of a passive device once it has connected: the face wraps it and finds its acceptor.
    using connected_device_taker = std::function<void(std::unique_ptr<asyn_tcp_device>)>;
    /// Whether a datagram came from one of this node's SNs, as the overlay lists them.
    using sn_sender_check = std::function<bool(ip_endpoint sender)>;

    static void create();
    /// Closes and deletes the devices still pending. Registered handlers are not told.
    static void destroy();
    /// Null before create and after destroy.
    static transfer_layer_registry* instance();

    /// The table of one kind of packet, for a caller that holds the transfer-layer lock.
    template <class Command>
    handler_table<routing_key_t<Command>, Command>& handlers() {
        return handlers_;
    }

    /// A handler set twice under one key is kept only the second time; removing a key that is not there does nothing.
    void set_s_syn_handler(const connection_key& key, udp_cmd_handler<udt_cmd_s_syn>& handler) { set(key, handler); }
    void remove_s_syn_handler(const connection_key& key) { remove<udt_cmd_s_syn>(key); }
    void set_s_reset_handler(const connection_key& key, udp_cmd_handler<udt_cmd_s_reset>& handler) {
        set(key, handler);
    }
    void remove_s_reset_handler(const connection_key& key) { remove<udt_cmd_s_reset>(key); }
    void set_s_ack_handler(const connection_key& key, udp_cmd_handler<udt_cmd_s_ack>& handler) { set(key, handler); }
    void remove_s_ack_handler(const connection_key& key) { remove<udt_cmd_s_ack>(key); }
    void set_s_data_handler(const connection_key& key, udp_cmd_handler<udt_cmd_s_data>& handler) { set(key, handler); }
    void remove_s_data_handler(const connection_key& key) { remove<udt_cmd_s_data>(key); }
    void set_s_keepalive_handler(const connection_key& key, udp_cmd_handler<udt_cmd_s_keepalive>& handler) {
        set(key, handler);
    }
    void remove_s_keepalive_handler(const connection_key& key) { remove<udt_cmd_s_keepalive>(key); }
    void set_syn_handler(const connection_key& key, udp_cmd_handler<udt_cmd_syn>& handler) { set(key, handler); }
    void remove_syn_handler(const connection_key& key) { remove<udt_cmd_syn>(key); }
    void set_reset_handler(const connection_key& key, udp_cmd_handler<udt_cmd_reset>& handler) { set(key, handler); }
    void remove_reset_handler(const connection_key& key) { remove<udt_cmd_reset>(key); }
    void set_ack_handler(const connection_key& key, udp_cmd_handler<udt_cmd_ack>& handler) { set(key, handler); }
    void remove_ack_handler(const connection_key& key) { remove<udt_cmd_ack>(key); }
    void set_data_handler(const connection_key& key, udp_cmd_handler<udt_cmd_data>& handler) { set(key, handler); }
    void remove_data_handler(const connection_key& key) { remove<udt_cmd_data>(key); }
    void set_keepalive_handler(const connection_key& key, udp_cmd_handler<udt_cmd_keepalive>& handler) {
        set(key, handler);
    }
    void remove_keepalive_handler(const connection_key& key) { remove<udt_cmd_keepalive>(key); }
    void set_ping_handler(const connection_key& key, udp_cmd_handler<ping_command>& handler) { set(key, handler); }
    void remove_ping_handler(const connection_key& key) { remove<ping_command>(key); }
    void set_traversal_response_handler(std::uint32_t sequence,
                                        udp_cmd_handler<udp_traversal_request_response>& handler) {
        set(sequence, handler);
    }
    void remove_traversal_response_handler(std::uint32_t sequence) { remove<udp_traversal_request_response>(sequence); }
    void set_traversal_hello_handler(std::uint32_t sequence, udp_cmd_handler<udp_traversal_hello>& handler) {
        set(sequence, handler);
    }
    void remove_traversal_hello_handler(std::uint32_t sequence) { remove<udp_traversal_hello>(sequence); }
    void set_broker_hello_handler(std::uint32_t session_id, udp_cmd_handler<udp_broker_hello>& handler) {
        set(session_id, handler);
    }
    void remove_broker_hello_handler(std::uint32_t session_id) { remove<udp_broker_hello>(session_id); }
    void set_relay_peer_searcher(std::uint32_t sequence, udp_cmd_handler<udt_relayer_query_response>& handler) {
        set(sequence, handler);
    }
    void remove_relay_peer_searcher(std::uint32_t sequence) { remove<udt_relayer_query_response>(sequence); }
    void set_relay_response_handler(std::uint16_t dummy_port, udp_cmd_handler<udt_relay_request_response>& handler) {
        set(dummy_port, handler);
    }
    void remove_relay_response_handler(std::uint16_t dummy_port) { remove<udt_relay_request_response>(dummy_port); }
    void set_relay_command_handler(const name_port_pair& requester, udp_cmd_handler<udt_relay_command>& handler) {
        set(requester, handler);
    }
    void remove_relay_command_handler(const name_port_pair& requester) { remove<udt_relay_command>(requester); }

    /// The routing of each reliable-UDP packet, which the demultiplexer calls with the transfer-layer lock held. They
    /// are the face's: it knows the passive objects to make for a request that nobody expected. A packet of a pair
    /// that this node relays goes to the relayer, which rewrites it, and to no handler.
    void on_udt_syn(ip_endpoint sender, udt_cmd_syn& syn, cipher_type cipher);
    void on_udt_reset(ip_endpoint sender, udt_cmd_reset& packet);
    void on_udt_data(ip_endpoint sender, udt_cmd_data& packet);
    void on_udt_ack(ip_endpoint sender, udt_cmd_ack& packet);
    void on_udt_keepalive(ip_endpoint sender, udt_cmd_keepalive& packet);
    void on_ping(ip_endpoint sender, ping_command& packet);
    void on_udt_s_syn(ip_endpoint sender, udt_cmd_s_syn& syn, cipher_type cipher);
    void on_udt_s_reset(ip_endpoint sender, udt_cmd_s_reset& packet);
    void on_udt_s_data(ip_endpoint sender, udt_cmd_s_data& packet);
    void on_udt_s_ack(ip_endpoint sender, udt_cmd_s_ack& packet);
    void on_udt_s_keepalive(ip_endpoint sender, udt_cmd_s_keepalive& packet);
    void on_udp_detect_cmd_resp(ip_endpoint sender, const udp_detect_cmd_resp& answer);

    /// The routing of the signalling commands of punching and brokering, under the transfer-layer lock. Commands 20,
    /// 30 and 40 are this node's answers as an SN, for a peer attached to it.
    void on_tcp_broker_request(ip_endpoint sender, const tcp_broker_request& request);
    void on_tcp_broker_command(ip_endpoint sender, const tcp_broker_command& command);
    /// From the server-SN link only: the peer connects back to a relay server, over TCP (27) or reliable UDP (37).
    void on_rn_tcp_broker_command(ip_endpoint sender, const rn_tcp_broker_command& command);
    void on_rn_udt_broker_command(ip_endpoint sender, const rn_udt_broker_command& command);
    void on_udp_broker_request(ip_endpoint sender, const udp_broker_request& request);
    void on_udp_broker_command(ip_endpoint sender, const udp_broker_command& command);
    void on_udp_broker_hello(ip_endpoint sender, const udp_broker_hello& hello);
    void on_udp_traversal_request(ip_endpoint sender, const udp_traversal_request& request);
    void on_traversal_request_response(ip_endpoint sender, const udp_traversal_request_response& answer);
    void on_udp_traversal_command(ip_endpoint sender, const udp_traversal_command& command);
    void on_traversal_hello(ip_endpoint sender, const udp_traversal_hello& hello);

    /// The routing of the peer relay's commands, under the transfer-layer lock. A 54 of a relay that nobody expected
    /// makes the answering side's stream; a 56 is this node's answer as an SN.
    void on_relayer_query(ip_endpoint sender, const udt_relayer_query& query);
    void on_relayer_query_response(ip_endpoint sender, const udt_relayer_query_response& answer);
    void on_relay_request(ip_endpoint sender, const udt_relay_request& request);
    void on_relay_request_response(ip_endpoint sender, const udt_relay_request_response& answer);
    void on_udt_relay_command(ip_endpoint sender, const udt_relay_command& command);
    void on_relay_command_response(ip_endpoint sender, const udt_relay_command_response& response);
    void on_udt_relay_data(ip_endpoint sender, const udt_relay_data& data);
    /// Whether a 56 may pass `payload` on as this node's own datagram: not when the node that gets it would read it as
    /// scrambled, nor when it is a command that a node takes from its SNs alone. Else any host could speak for the SN.
    static bool passes_on_relay_data(const_bytes payload);

    /// The registry owns `strategy` from now until it deletes itself, or until the registry is destroyed.
    void adopt_passive_strategy(passive_set set, std::unique_ptr<passive_object> strategy);
    /// Called by the strategy, from its own timer: it is deleted once its callbacks have returned. One that is not in
    /// the set is not the registry's, and is left alone.
    void delete_passive_broker_strategy(passive_object& strategy) { delete_passive(passive_set::broker, strategy); }
    void delete_passive_punch_hole_strategy(passive_object& strategy) {
        delete_passive(passive_set::punch_hole, strategy);
    }
    std::size_t passive_strategy_count(passive_set set) const;

    /// The answerer of broker commands, which the registry owns from the transfer layer's start to its stop.
    void set_broker_disposer(std::unique_ptr<broker_command_sink> disposer);
    broker_command_sink* broker_disposer() const { return broker_disposer_.get(); }
    /// The relayer, which the registry owns from the transfer layer's start to its stop.
    void set_relayer(std::unique_ptr<peer_relay_service> relayer);
    peer_relay_service* relayer() const { return relayer_.get(); }

    /// Devices of one kind that may wait for their handshake at once. Any host's first request under a new id makes
    /// one, which would wait until its answers were spent: 33 s for a reliable-UDP request, 21 s for a relay's
    /// stream. Honest ones wait a round trip: a thousand connections opened at once by one peer, or the 1500 of an
    /// SN at its connection limit, fit in the first bound. At about 1.4 KiB for the full engine and 2.6 KiB for a
    /// light one, it holds under 6 MiB.
    static constexpr std::size_t most_half_open_reliable_udp = 2048;
    /// A relayed stream is a connection's last way, and a relayer carries one relay at a time unless told otherwise;
    /// at about 2.3 KiB a stream, the bound holds under 1 MiB.
    static constexpr std::size_t most_half_open_relayed = 256;
    static constexpr std::size_t most_half_open(passive_device_kind kind) {
        return kind == passive_device_kind::reliable_udp ? most_half_open_reliable_udp : most_half_open_relayed;
    }

    /// The registry owns `device` until it reports connected or failed. At the bound of its kind, the oldest that
    /// still waits is closed and dropped first, unanswered: under a flood that leaves an honest peer, who asks
    /// again, locked out only while the flood lasts and not for as long as the flood's requests would live.
    void add_pending_passive_device(std::unique_ptr<asyn_tcp_device> device, passive_device_kind kind);
    /// A device that is not pending is ignored. Both may be called from the device's own callbacks: a failed device
    /// is closed at once and deleted once they have returned.
    void on_passive_device_connected(asyn_tcp_device& device);
    void on_passive_device_failed(asyn_tcp_device& device);
    bool is_pending_passive_device(const asyn_tcp_device& device) const;
    std::size_t pending_passive_device_count() const;
    std::size_t pending_passive_device_count(passive_device_kind kind) const;
    void set_connected_device_taker(connected_device_taker taker);
    /// Only an SN of this node may have it connect, punch or send hellos to an address that the command names; without
    /// a check, no datagram is taken for an SN's.
    void set_sn_sender_check(sn_sender_check check);
    bool is_from_own_sn(ip_endpoint sender) const;

    /// The next connection id of a reliable-UDP connection or relay channel, wrapping at 65536.
    static std::uint16_t next_udt_conn_id();
    /// The sequence of a punching, broker or relay-search request.
    static std::uint32_t next_sequence();
    /// The first data sequence of a new stream, 64000 beyond the last.
    static seq32 next_initial_sequence();

private:
    transfer_layer_registry();
    ~transfer_layer_registry();

    template <class Command>
    void set(const routing_key_t<Command>& key, udp_cmd_handler<Command>& handler) {
        const std::scoped_lock held(transfer_layer_lock());
        handlers<Command>().set(key, handler);
    }
    template <class Command>
    void remove(const routing_key_t<Command>& key) {
        const std::scoped_lock held(transfer_layer_lock());
        handlers<Command>().remove(key);
    }
    void delete_passive(passive_set set, passive_object& strategy);
    /// Out of the pending set, and no longer the registry's; null when it was not pending.
    std::unique_ptr<asyn_tcp_device> take_pending_passive_device(const asyn_tcp_device& device);
    /// Closed at once, and deleted once the callbacks under way have returned.
    void drop_pending_passive_device(const asyn_tcp_device& device);

    template <class... Commands>
    struct tables : handler_table<routing_key_t<Commands>, Commands>... {};

    using owned_passives = std::map<const passive_object*, std::unique_ptr<passive_object>>;

    struct pending_device {
        std::unique_ptr<asyn_tcp_device> device;
        passive_device_kind kind;
        std::uint64_t arrival; ///< its place among those of its kind
    };
    /// For each kind, its pending devices by arrival, oldest first.
    using arrival_order = std::map<std::uint64_t, const asyn_tcp_device*>;

    tables<udt_cmd_s_syn, udt_cmd_s_reset, udt_cmd_s_ack, udt_cmd_s_data, udt_cmd_s_keepalive, udt_cmd_syn,
           udt_cmd_reset, udt_cmd_ack, udt_cmd_data, udt_cmd_keepalive, ping_command, udp_traversal_request_response,
           udp_traversal_hello, udp_broker_hello, udt_relayer_query_response, udt_relay_request_response,
           udt_relay_command>
        handlers_;
    std::map<const asyn_tcp_device*, pending_device> pending_passive_devices_;
    std::array<arrival_order, 2> pending_arrivals_;
    std::uint64_t last_arrival_ = 0;
    std::array<owned_passives, 2> passive_strategies_;
    std::unique_ptr<broker_command_sink> broker_disposer_;
    std::unique_ptr<peer_relay_service> relayer_;
    connected_device_taker connected_device_taker_;
    sn_sender_check sn_sender_check_;
};

} // namespace vantrel
