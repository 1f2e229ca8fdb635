// The light reliable-UDP stream: every data packet is acknowledged on its own and resent by a timer that follows the
// round trip. No congestion or flow window; only 500 packets in flight and 500 payloads unread.
#pragma once

#include "foundation/device/asyn_tcp_device.h"
#include "transfer/runtime/connection_key.h"
#include "transfer/runtime/handler_receipt.h"
#include "transfer/runtime/udp_cmd_handler.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/udt/normal_rtt_calculator.h"
#include "transfer/udt/packet_arrivals.h"
#include "transfer/udt/packets_in_flight.h"
#include "transfer/udt/udt_stream_operations.h"
#include "transfer/wire/cipher_type.h"
#include "transfer/wire/udt_cmd.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

/// An engine and its device in one. Connecting runs the strategy and then the handshake; the registry makes the
/// answering side for a request that nobody expected. Every entry runs under the transfer-layer lock: the device's
/// calls take it, and packets and timers arrive with it held.
class simplified_udt_base : public timer_handler,
                            public asyn_tcp_device,
                            public udp_make_peer_reachable_event_handler,
                            public udp_cmd_handler<udt_cmd_s_syn>,
                            public udp_cmd_handler<udt_cmd_s_reset>,
                            public udp_cmd_handler<udt_cmd_s_ack>,
                            public udp_cmd_handler<udt_cmd_s_data>,
                            public udp_cmd_handler<udt_cmd_s_keepalive>,
                            private udt_byte_stream {
public:
    static constexpr std::size_t max_in_flight = 500;
    static constexpr std::size_t max_unread = 500;

    /// Closes first, under the transfer-layer lock, and withdraws its handlers and timers.
    ~simplified_udt_base() override;

    /// `host` is a dotted address; the flag is not used.
    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override;
    void recv(asyn_io_operation& operation) override;
    /// Sends the whole window at once, unless 500 packets are in flight already.
    void send(asyn_io_operation& operation) override;
    /// Abortive: a connected peer is sent a reset, and what it has not acknowledged is lost.
    void close() override;
    std::optional<ip_endpoint> get_local_address() const override;
    std::optional<ip_endpoint> get_remote_address() const override;
    stream_transport transport_kind() const override { return stream_transport::reliable_udp; }

    /// For the registry: starts the strategy that answers the request which came from `peer`.
    void start_passive(ip_endpoint peer);

protected:
    enum class delivery { in_packet_order, in_arrival_order };

    simplified_udt_base(std::unique_ptr<udp_make_peer_reachable_strategy> strategy, cipher_type cipher,
                        packet_id request_id, delivery order);
    /// Closes and withdraws everything, under the transfer-layer lock. Safe to call again.
    void shut_down();

private:
    enum class state : std::uint32_t { idle = 0, connecting = 1, accepting = 2, connected = 3, closed = 4 };

    void on_timer(timer_id id) override;

    void on_passive_reachable(ip_endpoint peer, const connect_request& request) override;
    void on_reachable(ip_endpoint peer, seq32 initial_sequence, std::uint32_t receive_window,
                      const connection_key& key) override;
    void on_reachable(ip_endpoint peer, const std::string& peer_id) override;
    void on_reachable(const std::string& peer_id) override;
    void on_unreachable(std::uint32_t code) override;
    bool take_strategy_report();
    void drop_strategy();

    void handle(ip_endpoint sender, const udt_cmd_s_syn& syn) override;
    void handle(ip_endpoint sender, const udt_cmd_s_reset& reset) override;
    void handle(ip_endpoint sender, const udt_cmd_s_ack& ack) override;
    void handle(ip_endpoint sender, const udt_cmd_s_data& data) override;
    void handle(ip_endpoint sender, const udt_cmd_s_keepalive& keepalive) override;

    // The handshake.
    void open_active(ip_endpoint peer, const std::string& peer_id, std::uint16_t peer_conn_id);
    void open(ip_endpoint peer, seq32 initial_sequence, const connection_key& key, state opened);
    void accept(ip_endpoint peer, const udt_cmd_s_syn& request);
    void on_request_timer();
    void on_established();
    void send_request();
    void send_answer();

    // Sending.
    std::int32_t write(const_bytes from) override;
    void on_ack(const udt_cmd_s_ack& ack);
    void check_retransmit();
    void arm_retransmit_check();
    void on_keep_alive_timer();

    // Receiving.
    std::int32_t read(mutable_bytes into) override;
    void receive_in_packet_order(const udt_cmd_s_data& data);
    void receive_in_arrival_order(const udt_cmd_s_data& data);
    void keep(const udt_cmd_s_data& data);

    // What the owner hears.
    void on_connect_result(std::uint32_t code);
    void on_failed(std::uint32_t code);

    template <class Packet>
    Packet addressed(Packet packet) const;
    void send_packet(const udt_cmd& packet);
    void acknowledge(seq32 sequence);
    void send_reset();

    void register_handlers();
    void withdraw_handlers();

    state state_ = state::idle;
    std::unique_ptr<udp_make_peer_reachable_strategy> strategy_;
    bool strategy_started_ = false;
    bool strategy_reported_ = false;
    bool closed_ = false;
    cipher_type cipher_;
    packet_id request_id_;
    delivery order_;

    seq32 peer_request_sequence_;
    std::uint32_t request_resends_ = 0;
    std::uint32_t request_send_tick_ = 0;
    normal_rtt_calculator rtt_; ///< reset at the establishment

    std::optional<ip_endpoint> target_;
    ip_endpoint peer_;
    std::string peer_id_;
    connection_key key_;
    handler_receipt<udt_cmd_s_syn> syn_receipt_;
    handler_receipt<udt_cmd_s_reset> reset_receipt_;
    handler_receipt<udt_cmd_s_ack> ack_receipt_;
    handler_receipt<udt_cmd_s_data> data_receipt_;
    handler_receipt<udt_cmd_s_keepalive> keepalive_receipt_;

    udt_stream_operations operations_{udt_stream_operations::user_counting::uncounted};

    seq32 initial_sequence_;
    seq32 next_send_sequence_; ///< numbers data packets and keep-alives
    seq32 keep_alive_sequence_;
    bool keep_alive_outstanding_ = false;
    std::uint32_t last_send_tick_ = 0;
    std::uint32_t last_receive_tick_ = 0;
    std::uint32_t next_packet_sequence_ = 0; ///< numbers the data packets only, from 0

    packets_in_flight in_flight_;
    packet_arrivals arrivals_;
    std::deque<udt_recv_buff_item> unread_;
};

/// Request 110: delivers the payloads in the order in which they were sent.
class simplified_udt_socket final : public simplified_udt_base {
public:
    simplified_udt_socket(std::unique_ptr<udp_make_peer_reachable_strategy> strategy, cipher_type cipher)
        : simplified_udt_base(std::move(strategy), cipher, packet_id::s_syn, delivery::in_packet_order) {}
    ~simplified_udt_socket() override { shut_down(); }
};

/// Request 115: delivers each payload as it arrives, and each only once.
class ex_simplified_udt_socket final : public simplified_udt_base {
public:
    ex_simplified_udt_socket(std::unique_ptr<udp_make_peer_reachable_strategy> strategy, cipher_type cipher)
        : simplified_udt_base(std::move(strategy), cipher, packet_id::ex_s_syn, delivery::in_arrival_order) {}
    ~ex_simplified_udt_socket() override { shut_down(); }
};

} // namespace vantrel
