#include "servers/simplified_udt_stream.h"

#include "platform/clock.h"

#include <asio/post.hpp>

#include <algorithm>

namespace vantrel::servers {
namespace {

using namespace std::chrono_literals;

constexpr auto answer_interval = 3000ms;
constexpr std::uint32_t answers_sent_at_most = 11;
constexpr auto keep_alive_interval = 1500ms;
constexpr std::uint32_t keep_alive_after_ms = 15000;
constexpr auto shortest_check = 30ms;
constexpr auto longest_check = 15000ms;

/// This side answers, so it has no connection id of its own: its packets carry 0, as the node's engine expects.
constexpr std::uint16_t own_conn_id = 0;
constexpr seq32 initial_sequence{0};

std::uint32_t now() {
    return platform::tick_count();
}

std::chrono::milliseconds since(std::uint32_t tick) {
    return std::chrono::milliseconds(now() - tick);
}

} // namespace

simplified_udt_stream::simplified_udt_stream(reliable_udp_port& port, asio::ip::udp::endpoint peer,
                                             std::uint16_t peer_conn_id, cipher_type cipher)
    : udp_stream(port),
      peer_(std::move(peer)),
      peer_conn_id_(peer_conn_id),
      cipher_(cipher),
      in_flight_(udt_cmd_s_data::overhead),
      answer_timer_(port.context()),
      keep_alive_timer_(port.context()),
      retransmit_timer_(port.context()) {}

simplified_udt_stream::~simplified_udt_stream() = default;

peer_endpoint simplified_udt_stream::peer() const {
    return {peer_.address().to_v4(), peer_.port(), stream_kind::simplified_udp};
}

// Packets.

void simplified_udt_stream::on_packet(const_bytes packet) {
    if (state_ == state::closed) return;
    try {
        switch (static_cast<packet_id>(packet[2])) {
        case packet_id::s_syn: {
            udt_cmd_s_syn syn;
            syn.decode(packet);
            if (syn.id == packet_id::s_syn) on_request(syn);
            return;
        }
        case packet_id::s_ack: {
            udt_cmd_s_ack ack;
            ack.decode(packet);
            return on_ack(ack);
        }
        case packet_id::s_data: {
            udt_cmd_s_data data;
            data.decode(packet);
            return on_data(data);
        }
        case packet_id::s_keepalive: {
            udt_cmd_s_keepalive keepalive;
            keepalive.decode(packet);
            if (state_ == state::accepting) return;
            acknowledge(keepalive.sequence);
            last_receive_tick_ = now();
            return;
        }
        case packet_id::s_reset: return on_reset();
        default: return;
        }
    } catch (const codec_error&) {
        return; // a packet that breaks off is dropped; the peer sends it again if it matters
    }
}

void simplified_udt_stream::on_request(const udt_cmd_s_syn& request) {
    last_receive_tick_ = now();
    if (request.flag != udt_cmd_s_syn::flag_kind::request || state_ != state::accepting) return;
    peer_request_sequence_ = request.sequence;
    send_answer();
}

void simplified_udt_stream::on_ack(const udt_cmd_s_ack& ack) {
    if (state_ == state::accepting) {
        if (ack.ack_sequence == initial_sequence) established();
        return;
    }
    if (keep_alive_outstanding_ && ack.ack_sequence == keep_alive_sequence_) keep_alive_outstanding_ = false;
    last_receive_tick_ = now();
    const auto released = in_flight_.release(ack.ack_sequence);
    if (!released) return;
    // Only a packet sent once times the round trip; but any acknowledgement shows the peer taking packets, so the
    // back-off starts again, or a burst that the peer's socket dropped would slow every later resend for good.
    if (!released->resent) rtt_.add_sample(since(released->last_send_tick));
    rtt_.on_timeout(false);
    if (state_ == state::draining && in_flight_.empty()) return finish();
    send_more();
}

// In packet order: early payloads wait for the gap before them. What was delivered before is acknowledged again, or a
// lost acknowledgement would keep it in the sender's flight for good.
void simplified_udt_stream::on_data(const udt_cmd_s_data& data) {
    if (state_ != state::connected && state_ != state::draining) return;
    last_receive_tick_ = now();
    switch (arrivals_.classify(data.packet_sequence)) {
    case packet_arrivals::arrival::next:
        // A reader that falls behind leaves the packet to be resent.
        if (unread_.size() > max_unread) return;
        acknowledge(data.sequence);
        if (data.data_len > 0 && state_ == state::connected)
            unread_.emplace_back(data.sequence, data.payload(), data.packet_sequence);
        arrivals_.arrive(data.packet_sequence);
        arrivals_.release([this](udt_recv_buff_item&& held) {
            if (state_ == state::connected) unread_.push_back(std::move(held));
        });
        return deliver();
    case packet_arrivals::arrival::early:
        arrivals_.arrive(data.packet_sequence,
                         data.data_len > 0 ? std::optional<udt_recv_buff_item>(std::in_place, data.sequence,
                                                                               data.payload(), data.packet_sequence)
                                           : std::nullopt);
        return acknowledge(data.sequence);
    case packet_arrivals::arrival::repeated: return acknowledge(data.sequence);
    case packet_arrivals::arrival::too_far: return;
    }
}

void simplified_udt_stream::on_reset() {
    if (state_ == state::accepting || state_ == state::draining) return finish();
    ended();
}

// The opening.

void simplified_udt_stream::send_answer() {
    send(addressed(
        udt_cmd_s_syn(packet_id::s_syn, udt_cmd_s_syn::flag_kind::answer, initial_sequence, peer_request_sequence_)));
    ++answers_sent_;
    answer_send_tick_ = now();
    arm(answer_timer_, answer_interval, [](simplified_udt_stream& self) { self.on_answer_timer(); });
}

void simplified_udt_stream::on_answer_timer() {
    if (state_ != state::accepting) return;
    if (answers_sent_ >= answers_sent_at_most) return finish();
    send_answer();
}

void simplified_udt_stream::established() {
    answer_timer_.cancel();
    state_ = state::connected;
    next_send_sequence_ = initial_sequence + 1;
    rtt_.reset();
    if (answers_sent_ == 1) rtt_.add_sample(since(answer_send_tick_));
    last_receive_tick_ = last_send_tick_ = now();
    arm(keep_alive_timer_, keep_alive_interval, [](simplified_udt_stream& self) { self.on_keep_alive_timer(); });
    arm_retransmit_check();
    port_.opened(*this);
}

// Sending: one packet per piece of the window, while fewer than 500 are in flight.

void simplified_udt_stream::write(const_bytes bytes, write_done done) {
    if (owner_closed_) return;
    if (state_ != state::connected) return complete(std::move(done), false);
    write_rest_ = bytes;
    write_done_ = std::move(done);
    send_more();
}

void simplified_udt_stream::send_more() {
    if (!write_done_) return;
    while (!write_rest_.empty() && in_flight_.size() < max_in_flight) {
        udt_send_buff_item& item = in_flight_.add(next_send_sequence_);
        const std::uint32_t length = item.append(write_rest_);
        write_rest_ = write_rest_.subspan(length);

        auto packet = addressed(udt_cmd_s_data());
        packet.sequence = next_send_sequence_;
        packet.packet_sequence = next_packet_sequence_;
        packet.data_len = length;
        packet.data = item.payload().data(); // in place behind the fields, so the encoder leaves it alone
        packet.encode(item.header(), port_.sender_tag());
        item.packet_sequence = next_packet_sequence_;
        next_send_sequence_ += 1;
        next_packet_sequence_ += 1;
        item.last_send_tick = last_send_tick_ = now();
        port_.send_encoded(peer_, item.datagram(), cipher_);
    }
    if (write_rest_.empty()) complete(std::exchange(write_done_, {}), true);
}

void simplified_udt_stream::arm_retransmit_check() {
    arm(retransmit_timer_, std::clamp(rtt_.rto() / 2, shortest_check, longest_check),
        [](simplified_udt_stream& self) { self.check_retransmit(); });
}

void simplified_udt_stream::check_retransmit() {
    if (state_ != state::connected && state_ != state::draining) return;
    const std::size_t resent = in_flight_.resend_overdue(now(), rtt_.timeout(), [this](const udt_send_buff_item& item) {
        port_.send_encoded(peer_, item.datagram(), cipher_);
    });
    if (resent > 0) {
        last_send_tick_ = now();
        rtt_.on_timeout(true);
    }
    arm_retransmit_check();
}

void simplified_udt_stream::on_keep_alive_timer() {
    if (state_ != state::connected && state_ != state::draining) return;
    if (since(last_receive_tick_) >= silence_limit) return state_ == state::draining ? finish() : ended();
    if (keep_alive_outstanding_ || now() - last_send_tick_ >= keep_alive_after_ms) {
        // A keep-alive takes a number of its own, so that its acknowledgement is not taken for a data packet's.
        if (!std::exchange(keep_alive_outstanding_, true)) {
            keep_alive_sequence_ = next_send_sequence_;
            next_send_sequence_ += 1;
        }
        auto keepalive = addressed(udt_cmd_s_keepalive());
        keepalive.sequence = keep_alive_sequence_;
        send(keepalive);
        last_send_tick_ = now();
    }
    arm(keep_alive_timer_, keep_alive_interval, [](simplified_udt_stream& self) { self.on_keep_alive_timer(); });
}

// Receiving.

void simplified_udt_stream::read_some(mutable_bytes into, read_done done) {
    if (owner_closed_) return;
    read_into_ = into;
    read_done_ = std::move(done);
    deliver();
}

void simplified_udt_stream::deliver() {
    if (!read_done_) return;
    std::size_t copied = 0;
    while (copied < read_into_.size() && !unread_.empty()) {
        copied += unread_.front().read(read_into_.subspan(copied));
        if (unread_.front().left() == 0) unread_.pop_front();
    }
    if (copied == 0 && !peer_ended_) return;
    complete(std::exchange(read_done_, {}), copied);
}

// The end.

void simplified_udt_stream::ended() {
    peer_ended_ = true;
    stop_timers();
    state_ = state::closed;
    in_flight_.clear();
    if (read_done_) deliver(); // what arrived is read first, then the end
    if (write_done_) complete(std::exchange(write_done_, {}), false);
    port_.gone(*this);
}

void simplified_udt_stream::close() {
    if (std::exchange(owner_closed_, true)) return;
    read_done_ = {};
    write_done_ = {};
    unread_.clear();
    if (state_ == state::connected && !in_flight_.empty()) {
        state_ = state::draining;
        return;
    }
    if (state_ == state::closed) return;
    finish();
}

void simplified_udt_stream::finish() {
    if (state_ == state::connected || state_ == state::draining) send(addressed(udt_cmd_s_reset()));
    stop_timers();
    state_ = state::closed;
    in_flight_.clear();
    if (!owner_closed_) {
        // Given up before it opened, or reset while the owner still reads: the owner hears of the end.
        peer_ended_ = true;
        if (read_done_) deliver();
        if (write_done_) complete(std::exchange(write_done_, {}), false);
    }
    port_.gone(*this);
}

void simplified_udt_stream::stop_timers() {
    answer_timer_.cancel();
    keep_alive_timer_.cancel();
    retransmit_timer_.cancel();
}

// Packets and completions.

template <class Packet>
Packet simplified_udt_stream::addressed(Packet packet) const {
    packet.sender_conn_id = own_conn_id;
    packet.receiver_conn_id = peer_conn_id_;
    return packet;
}

void simplified_udt_stream::send(const udt_cmd& packet) {
    port_.send_packet(peer_, packet, cipher_, port_.sender_tag());
}

void simplified_udt_stream::acknowledge(seq32 sequence) {
    auto ack = addressed(udt_cmd_s_ack());
    ack.sequence = next_send_sequence_;
    ack.ack_sequence = sequence;
    send(ack);
}

template <class Handler>
void simplified_udt_stream::arm(asio::steady_timer& timer, std::chrono::milliseconds delay, Handler handler) {
    timer.expires_after(delay);
    timer.async_wait([weak = weak_from_this(), handler](const asio::error_code& error) {
        const auto self = weak.lock();
        if (!error && self) handler(*self);
    });
}

template <class Done, class... Arguments>
void simplified_udt_stream::complete(Done done, Arguments... arguments) {
    asio::post(port_.context(), [weak = weak_from_this(), done = std::move(done), arguments...] {
        const auto self = weak.lock();
        if (self && !self->owner_closed_) done(arguments...);
    });
}

} // namespace vantrel::servers
