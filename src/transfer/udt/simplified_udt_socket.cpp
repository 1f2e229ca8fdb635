#include "transfer/udt/simplified_udt_socket.h"

#include "platform/clock.h"
#include "transfer/runtime/local_address.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/direct/result_code.h"
#include "vantrel/connection.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr auto request_interval = 3000ms;
constexpr std::uint32_t requests_sent_at_most = 6;
constexpr std::uint32_t answers_sent_at_most = 11;
constexpr auto keep_alive_interval = 1500ms;
constexpr std::uint32_t keep_alive_after_ms = 15000;
constexpr std::uint32_t lost_after_ms = 30000;
constexpr auto shortest_check = 30ms;
constexpr auto longest_check = 15000ms;

constexpr std::uint32_t failure(udt_result result) {
    return static_cast<std::uint32_t>(result);
}
constexpr std::uint32_t aborted = static_cast<std::uint32_t>(result_code::aborted);

std::uint32_t now() {
    return platform::tick_count();
}

std::chrono::milliseconds since(std::uint32_t tick) {
    return std::chrono::milliseconds(now() - tick);
}

} // namespace

simplified_udt_base::simplified_udt_base(std::unique_ptr<udp_make_peer_reachable_strategy> strategy, cipher_type cipher,
                                         packet_id request_id, delivery order)
    : strategy_(std::move(strategy)),
      cipher_(cipher),
      request_id_(request_id),
      order_(order),
      in_flight_(udt_cmd_s_data::overhead) {
    if (strategy_) strategy_->set_event_handler(this);
    operations_.set_stream(this);
}

simplified_udt_base::~simplified_udt_base() {
    shut_down();
}

// Nothing can reach the object once this has run: its handlers and timers are gone, under the lock that every
// packet and timer holds. The most derived destructor calls it first, before the object's type changes under a
// timer or packet that is about to call it.
void simplified_udt_base::shut_down() {
    const auto held = hold_transfer_layer_lock();
    close();
    withdraw_handlers();
    udt_timer::kill_timers(*this);
    in_flight_.clear();
    unread_.clear();
}

// The device.

void simplified_udt_base::connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port,
                                  std::uint32_t /*flag*/) {
    const auto held = hold_transfer_layer_lock();
    // A device connects once: a later connect is refused at once, unless a failure answers it.
    if (strategy_started_ && !operations_.has_pending_connect() && operations_.error() == 0) {
        operation.set_type(operation_kind::connect);
        return operation.complete({aborted, 0});
    }
    const bool started = strategy_started_ || operations_.has_pending_connect();
    operations_.connect(operation);
    if (closed_ || started || operations_.error() != 0) return;
    if (!strategy_) return on_connect_result(aborted);
    strategy_started_ = true;
    target_ = ip_endpoint{.ip = string_to_ip(host), .port = port};
    // No datagram goes to the broadcast address that stands for a text that is no address.
    if (target_->ip == invalid_ip) return on_unreachable(failure(udt_result::handshake_failed));
    strategy_->set_target(*target_);
    strategy_->start();
}

void simplified_udt_base::start_passive(ip_endpoint peer) {
    const auto held = hold_transfer_layer_lock();
    if (closed_ || strategy_started_ || !strategy_) return;
    target_ = peer;
    strategy_started_ = true;
    strategy_->set_target(peer);
    strategy_->start();
}

void simplified_udt_base::recv(asyn_io_operation& operation) {
    const auto held = hold_transfer_layer_lock();
    operations_.recv(operation);
}

void simplified_udt_base::send(asyn_io_operation& operation) {
    const auto held = hold_transfer_layer_lock();
    operations_.send(operation);
}

void simplified_udt_base::close() {
    const auto held = hold_transfer_layer_lock();
    if (std::exchange(closed_, true)) return;
    drop_strategy();
    if (state_ != state::idle) {
        syn_receipt_.withdraw();
        if (state_ == state::connected) {
            udt_timer::kill_timer(*this, timer_id::keep_alive);
            udt_timer::kill_timer(*this, timer_id::retransmit);
            send_reset();
        } else if (state_ == state::connecting || state_ == state::accepting) {
            udt_timer::kill_timer(*this, timer_id::connect_retry);
        }
        state_ = state::closed;
    }
    operations_.set_stream(nullptr);
    operations_.fail(aborted);
}

std::optional<ip_endpoint> simplified_udt_base::get_local_address() const {
    return ip_endpoint{.ip = local_ip_address(), .port = udp_socket::local_port()};
}

std::optional<ip_endpoint> simplified_udt_base::get_remote_address() const {
    const auto held = hold_transfer_layer_lock();
    return target_;
}

// The strategy. Only its first report counts; the strategy is stopped before it is acted on.

bool simplified_udt_base::take_strategy_report() {
    if (!strategy_ || std::exchange(strategy_reported_, true)) return false;
    strategy_->stop();
    return true;
}

void simplified_udt_base::drop_strategy() {
    if (!strategy_) return;
    strategy_->stop();
    strategy_->set_event_handler(nullptr);
    // It may be reporting to us at this moment.
    defer_delete(std::move(strategy_));
}

void simplified_udt_base::on_passive_reachable(ip_endpoint peer, const connect_request& request) {
    // The strategy owns the request, so it is copied before the strategy is stopped.
    const auto* syn = std::get_if<udt_cmd_s_syn>(&request);
    const std::optional<udt_cmd_s_syn> copy = syn ? std::optional(*syn) : std::nullopt;
    if (!take_strategy_report()) return;
    target_ = peer;
    if (!copy || copy->flag != udt_cmd_s_syn::flag_kind::request)
        return on_failed(failure(udt_result::handshake_failed));
    accept(peer, *copy);
}

void simplified_udt_base::on_reachable(ip_endpoint peer, seq32 initial_sequence, std::uint32_t /*receive_window*/,
                                       const connection_key& key) {
    if (!take_strategy_report()) return;
    target_ = peer;
    open(peer, initial_sequence, key, state::connecting);
}

void simplified_udt_base::on_reachable(ip_endpoint peer, const std::string& peer_id) {
    if (!take_strategy_report()) return;
    target_ = peer;
    open_active(peer, peer_id, 0);
}

void simplified_udt_base::on_reachable(const std::string& peer_id) {
    if (!take_strategy_report()) return;
    open_active(target_.value_or(ip_endpoint{}), peer_id, 0);
}

void simplified_udt_base::on_unreachable(std::uint32_t code) {
    if (!take_strategy_report()) return;
    on_connect_result(code);
}

// The handshake.

void simplified_udt_base::open_active(ip_endpoint peer, const std::string& peer_id, std::uint16_t peer_conn_id) {
    peer_id_ = peer_id;
    const connection_key key{.own_id = transfer_layer_registry::next_udt_conn_id(),
                             .peer_id = peer_conn_id,
                             .peer_ip = peer.ip,
                             .peer_tag = peer_id_hash(peer_id)};
    open(peer, seq32(0), key, state::connecting);
}

void simplified_udt_base::accept(ip_endpoint peer, const udt_cmd_s_syn& request) {
    peer_request_sequence_ = request.sequence;
    open(peer, seq32(0), connection_key::of(request, peer.ip), state::accepting);
}

void simplified_udt_base::open(ip_endpoint peer, seq32 initial_sequence, const connection_key& key, state opened) {
    if (state_ != state::idle) return;
    // Without a registry no answer could reach us, and without it the timers are gone too.
    if (!transfer_layer_registry::instance()) {
        state_ = state::closed;
        return opened == state::connecting ? on_connect_result(failure(udt_result::handshake_failed))
                                           : on_failed(failure(udt_result::handshake_failed));
    }
    peer_ = peer;
    key_ = key;
    initial_sequence_ = initial_sequence;
    register_handlers();
    state_ = opened;
    udt_timer::set_timer(request_interval, *this, timer_id::connect_retry);
    if (opened == state::connecting)
        send_request();
    else
        send_answer();
}

void simplified_udt_base::send_request() {
    send_packet(addressed(udt_cmd_s_syn(request_id_, udt_cmd_s_syn::flag_kind::request, initial_sequence_, seq32(0))));
    request_send_tick_ = now();
}

void simplified_udt_base::send_answer() {
    send_packet(addressed(
        udt_cmd_s_syn(request_id_, udt_cmd_s_syn::flag_kind::answer, initial_sequence_, peer_request_sequence_)));
    request_send_tick_ = now();
}

void simplified_udt_base::on_request_timer() {
    ++request_resends_;
    if (state_ == state::connecting) {
        if (request_resends_ >= requests_sent_at_most) {
            state_ = state::closed;
            return on_connect_result(failure(udt_result::handshake_failed));
        }
        send_request();
    } else if (state_ == state::accepting) {
        if (request_resends_ >= answers_sent_at_most) {
            state_ = state::closed;
            return on_failed(failure(udt_result::handshake_failed));
        }
        send_answer();
    } else {
        return;
    }
    udt_timer::set_timer(request_interval, *this, timer_id::connect_retry);
}

void simplified_udt_base::on_established() {
    next_send_sequence_ = initial_sequence_ + 1;
    rtt_.reset();
    if (request_resends_ == 0) rtt_.add_sample(since(request_send_tick_));
    // The peer has just been heard, whether by its answer or by its acknowledgement of ours.
    last_receive_tick_ = now();
    last_send_tick_ = now();
    udt_timer::set_timer(keep_alive_interval, *this, timer_id::keep_alive);
    arm_retransmit_check();
}

void simplified_udt_base::handle(ip_endpoint /*sender*/, const udt_cmd_s_syn& syn) {
    last_receive_tick_ = now();
    const bool answer = syn.flag == udt_cmd_s_syn::flag_kind::answer;
    const bool request = syn.flag == udt_cmd_s_syn::flag_kind::request;
    switch (state_) {
    case state::connecting:
        if (!answer) return;
        udt_timer::kill_timer(*this, timer_id::connect_retry);
        state_ = state::connected;
        on_established();
        acknowledge(syn.sequence);
        return on_connect_result(0);
    case state::accepting:
        if (!request) return;
        udt_timer::kill_timer(*this, timer_id::connect_retry);
        peer_request_sequence_ = syn.sequence;
        send_answer();
        udt_timer::set_timer(request_interval, *this, timer_id::connect_retry);
        return;
    case state::connected:
        if (answer) acknowledge(syn.sequence);
        return;
    case state::idle:
    case state::closed: return send_reset();
    }
}

void simplified_udt_base::handle(ip_endpoint /*sender*/, const udt_cmd_s_reset& /*reset*/) {
    switch (state_) {
    case state::connecting:
    case state::accepting: udt_timer::kill_timer(*this, timer_id::connect_retry); break;
    case state::connected:
        udt_timer::kill_timer(*this, timer_id::keep_alive);
        udt_timer::kill_timer(*this, timer_id::retransmit);
        break;
    case state::idle:
    case state::closed: return;
    }
    state_ = state::closed;
    on_failed(failure(udt_result::reset_by_peer));
}

// Only while connected: an answer from a failed or closed end would keep its peer waiting for good.
void simplified_udt_base::handle(ip_endpoint /*sender*/, const udt_cmd_s_keepalive& keepalive) {
    if (state_ != state::connected) return;
    acknowledge(keepalive.sequence);
    last_receive_tick_ = now();
}

void simplified_udt_base::handle(ip_endpoint /*sender*/, const udt_cmd_s_ack& ack) {
    if (state_ == state::accepting) {
        if (ack.ack_sequence != initial_sequence_) return;
        udt_timer::kill_timer(*this, timer_id::connect_retry);
        state_ = state::connected;
        on_established();
        return on_connect_result(0);
    }
    if (state_ == state::connected) on_ack(ack);
}

void simplified_udt_base::on_timer(timer_id id) {
    switch (id) {
    case timer_id::connect_retry: return on_request_timer();
    case timer_id::keep_alive: return on_keep_alive_timer();
    case timer_id::retransmit: return check_retransmit();
    default: return;
    }
}

// Sending.

std::int32_t simplified_udt_base::write(const_bytes from) {
    if (state_ != state::connected || in_flight_.size() > max_in_flight) return -1;
    from = from.first(std::min<std::size_t>(from.size(), std::numeric_limits<std::int32_t>::max()));
    const std::uint32_t tag = local_sender_tag();
    for (const_bytes rest = from; !rest.empty();) {
        udt_send_buff_item& item = in_flight_.add(next_send_sequence_);
        const std::uint32_t length = item.append(rest);
        rest = rest.subspan(length);

        auto packet = addressed(udt_cmd_s_data());
        packet.sequence = next_send_sequence_;
        packet.packet_sequence = next_packet_sequence_;
        packet.data_len = length;
        packet.data = item.payload().data(); // in place behind the fields, so the encoder leaves it alone
        packet.encode(item.header(), tag);
        item.packet_sequence = next_packet_sequence_;
        next_send_sequence_ += 1;
        next_packet_sequence_ += 1;
        item.last_send_tick = now();
        send_udp_packet(peer_, item.datagram(), cipher_);
    }
    last_send_tick_ = now();
    return static_cast<std::int32_t>(from.size());
}

void simplified_udt_base::on_ack(const udt_cmd_s_ack& ack) {
    if (keep_alive_outstanding_ && ack.ack_sequence == keep_alive_sequence_) keep_alive_outstanding_ = false;
    const bool was_full = in_flight_.size() > max_in_flight;
    const auto released = in_flight_.release(ack.ack_sequence);
    if (released && !released->resent) {
        rtt_.add_sample(since(released->last_send_tick));
        rtt_.on_timeout(false);
    }
    last_receive_tick_ = now();
    if (released && was_full) operations_.on_writable();
}

void simplified_udt_base::arm_retransmit_check() {
    const auto interval = std::clamp(rtt_.rto() / 2, shortest_check, longest_check);
    udt_timer::set_timer(interval, *this, timer_id::retransmit);
}

void simplified_udt_base::check_retransmit() {
    if (state_ != state::connected) return;
    const std::size_t resent = in_flight_.resend_overdue(now(), rtt_.timeout(), [this](const udt_send_buff_item& item) {
        send_udp_packet(peer_, item.datagram(), cipher_);
    });
    if (resent > 0) {
        last_send_tick_ = now();
        rtt_.on_timeout(true);
    }
    arm_retransmit_check();
}

void simplified_udt_base::on_keep_alive_timer() {
    if (state_ != state::connected) return;
    if (now() - last_receive_tick_ >= lost_after_ms) {
        udt_timer::kill_timer(*this, timer_id::retransmit);
        state_ = state::closed;
        return on_failed(failure(udt_result::connection_lost));
    }
    if (keep_alive_outstanding_ || now() - last_send_tick_ >= keep_alive_after_ms) {
        // A new keep-alive takes a number of its own, so that its acknowledgement cannot be taken for a data
        // packet's; its repeats keep that number.
        if (!std::exchange(keep_alive_outstanding_, true)) {
            keep_alive_sequence_ = next_send_sequence_;
            next_send_sequence_ += 1;
        }
        auto keepalive = addressed(udt_cmd_s_keepalive());
        keepalive.sequence = keep_alive_sequence_;
        send_packet(keepalive);
        last_send_tick_ = now();
    }
    udt_timer::set_timer(keep_alive_interval, *this, timer_id::keep_alive);
}

// Receiving.

void simplified_udt_base::handle(ip_endpoint /*sender*/, const udt_cmd_s_data& data) {
    if (state_ != state::connected) return;
    last_receive_tick_ = now();
    const bool had_unread = !unread_.empty();
    if (order_ == delivery::in_packet_order)
        receive_in_packet_order(data);
    else
        receive_in_arrival_order(data);
    if (!had_unread && !unread_.empty()) operations_.on_readable();
}

void simplified_udt_base::keep(const udt_cmd_s_data& data) {
    if (data.data_len > 0) unread_.emplace_back(data.sequence, data.payload(), data.packet_sequence);
}

// A packet that has been delivered before is acknowledged again, or a lost acknowledgement would leave it in the
// sender's flight for good.
void simplified_udt_base::receive_in_packet_order(const udt_cmd_s_data& data) {
    switch (arrivals_.classify(data.packet_sequence)) {
    case packet_arrivals::arrival::next:
        // A reader that falls behind leaves the packet to be resent.
        if (unread_.size() > max_unread) return;
        acknowledge(data.sequence);
        keep(data);
        arrivals_.arrive(data.packet_sequence);
        arrivals_.release([this](udt_recv_buff_item&& held) { unread_.push_back(std::move(held)); });
        return;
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

// Payloads go to the reader as they come, but each only once.
void simplified_udt_base::receive_in_arrival_order(const udt_cmd_s_data& data) {
    if (unread_.size() > max_unread) return;
    switch (arrivals_.classify(data.packet_sequence)) {
    case packet_arrivals::arrival::next:
    case packet_arrivals::arrival::early:
        keep(data);
        arrivals_.arrive(data.packet_sequence);
        arrivals_.release([](udt_recv_buff_item&&) {});
        return acknowledge(data.sequence);
    case packet_arrivals::arrival::repeated: return acknowledge(data.sequence);
    case packet_arrivals::arrival::too_far: return;
    }
}

std::int32_t simplified_udt_base::read(mutable_bytes into) {
    if (unread_.empty()) return -1;
    into = into.first(std::min<std::size_t>(into.size(), std::numeric_limits<std::int32_t>::max()));
    std::uint32_t copied = 0;
    while (copied < into.size() && !unread_.empty()) {
        copied += unread_.front().read(into.subspan(copied));
        if (unread_.front().left() == 0) unread_.pop_front();
    }
    return static_cast<std::int32_t>(copied);
}

// What the owner hears. The registry may close this object from inside these calls and delete it once they have
// returned, so they come last and nothing is touched after them.

void simplified_udt_base::on_connect_result(std::uint32_t code) {
    operations_.on_connect(code);
    transfer_layer_registry* registry = transfer_layer_registry::instance();
    if (!registry) return;
    if (code == 0)
        registry->on_passive_device_connected(*this);
    else
        registry->on_passive_device_failed(*this);
}

void simplified_udt_base::on_failed(std::uint32_t code) {
    operations_.fail(code);
    if (transfer_layer_registry* registry = transfer_layer_registry::instance())
        registry->on_passive_device_failed(*this);
}

// Packets.

template <class Packet>
Packet simplified_udt_base::addressed(Packet packet) const {
    packet.sender_conn_id = key_.own_id;
    packet.receiver_conn_id = key_.peer_id;
    return packet;
}

void simplified_udt_base::send_packet(const udt_cmd& packet) {
    send_udt_cmd(packet, peer_, cipher_);
}

void simplified_udt_base::acknowledge(seq32 sequence) {
    auto ack = addressed(udt_cmd_s_ack());
    ack.sequence = next_send_sequence_;
    ack.ack_sequence = sequence;
    send_packet(ack);
}

void simplified_udt_base::send_reset() {
    send_packet(addressed(udt_cmd_s_reset()));
}

// The registry. Closing withdraws the request handler only; the others stay until the object goes.

void simplified_udt_base::register_handlers() {
    syn_receipt_.file(key_, *this);
    reset_receipt_.file(key_, *this);
    ack_receipt_.file(key_, *this);
    data_receipt_.file(key_, *this);
    keepalive_receipt_.file(key_, *this);
}

void simplified_udt_base::withdraw_handlers() {
    syn_receipt_.withdraw();
    reset_receipt_.withdraw();
    ack_receipt_.withdraw();
    data_receipt_.withdraw();
    keepalive_receipt_.withdraw();
}

} // namespace vantrel
