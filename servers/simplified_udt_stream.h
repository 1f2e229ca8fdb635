// The answering side of the light reliable-UDP stream, as a server runs it on its own port: every data packet is
// acknowledged on its own and resent by a timer that follows the round trip; 500 packets in flight and 500 payloads
// unread at most. A node's engine is the other side.
#pragma once

#include "servers/reliable_udp_port.h"
#include "transfer/udt/normal_rtt_calculator.h"
#include "transfer/udt/packet_arrivals.h"
#include "transfer/udt/packets_in_flight.h"
#include "transfer/udt/udt_recv_buff_item.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>

namespace vantrel::servers {

class simplified_udt_stream final : public udp_stream, public std::enable_shared_from_this<simplified_udt_stream> {
public:
    static constexpr std::size_t max_in_flight = 500;
    static constexpr std::size_t max_unread = 500;
    /// A peer heard from no more for this long has gone. The peer's closing reset is a single datagram, so a reset
    /// that is lost is found only so; the keep-alive timer notices it within one of its intervals.
    static constexpr std::chrono::milliseconds silence_limit{30000};

    /// Answers the requests of the peer's connection `peer_conn_id`, whose first request comes next.
    simplified_udt_stream(reliable_udp_port& port, asio::ip::udp::endpoint peer, std::uint16_t peer_conn_id,
                          cipher_type cipher);
    ~simplified_udt_stream() override;

    void on_packet(const_bytes packet) override;

    void read_some(mutable_bytes into, read_done done) override;
    void write(const_bytes bytes, write_done done) override;
    /// What is in flight is still resent until the peer has it all, or is lost; then the peer gets a reset.
    void close() override;
    peer_endpoint peer() const override;

private:
    enum class state { accepting, connected, draining, closed };

    void on_request(const udt_cmd_s_syn& request);
    void on_ack(const udt_cmd_s_ack& ack);
    void on_data(const udt_cmd_s_data& data);
    void on_reset();

    void send_answer();
    void on_answer_timer();
    void established();

    void send_more();
    void check_retransmit();
    void arm_retransmit_check();
    void on_keep_alive_timer();

    void deliver();
    /// The peer has gone or reset the stream: the reader and writer hear of it, and the port lets go.
    void ended();
    /// Sends a reset and lets the port go of it.
    void finish();
    void stop_timers();

    template <class Packet>
    Packet addressed(Packet packet) const;
    void send(const udt_cmd& packet);
    void acknowledge(seq32 sequence);

    template <class Handler>
    void arm(asio::steady_timer& timer, std::chrono::milliseconds delay, Handler handler);
    template <class Done, class... Arguments>
    void complete(Done done, Arguments... arguments);

    const asio::ip::udp::endpoint peer_;
    const std::uint16_t peer_conn_id_;
    const cipher_type cipher_;
    state state_ = state::accepting;
    bool owner_closed_ = false;
    bool peer_ended_ = false;

    seq32 peer_request_sequence_;
    std::uint32_t answers_sent_ = 0;
    std::uint32_t answer_send_tick_ = 0;
    normal_rtt_calculator rtt_;

    seq32 next_send_sequence_;
    std::uint32_t next_packet_sequence_ = 0;
    seq32 keep_alive_sequence_;
    bool keep_alive_outstanding_ = false;
    std::uint32_t last_send_tick_ = 0;
    std::uint32_t last_receive_tick_ = 0;

    packets_in_flight in_flight_;
    packet_arrivals arrivals_;
    std::deque<udt_recv_buff_item> unread_;

    mutable_bytes read_into_;
    read_done read_done_;
    const_bytes write_rest_;
    write_done write_done_;

    asio::steady_timer answer_timer_;
    asio::steady_timer keep_alive_timer_;
    asio::steady_timer retransmit_timer_;
};

} // namespace vantrel::servers
