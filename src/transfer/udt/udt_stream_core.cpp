#include "transfer/udt/udt_stream_core.h"

#include "platform/clock.h"
#include "transfer/runtime/transfer_settings.h"
#include "traversal/direct/result_code.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vantrel {
namespace {

using std::chrono::milliseconds;
using syn_flag = udt_cmd_syn::flag_kind;

const transfer_settings& settings() {
    return transfer_settings::current();
}

std::uint32_t code_of(udt_result result) {
    return static_cast<std::uint32_t>(result);
}

std::uint32_t non_negative(std::int32_t value) {
    return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

} // namespace

udt_stream_core::udt_stream_core(udt_stream_path& path) : path_(path) {}

udt_stream_core::~udt_stream_core() {
    udt_timer::kill_timers(*this);
}

std::uint32_t udt_stream_core::now() {
    return platform::tick_count();
}

std::uint32_t udt_stream_core::rto_ms() const {
    return rtt_ ? static_cast<std::uint32_t>(rtt_->rto().count()) : asyn_udt_event_handler::no_rto;
}

// Opening and closing.

void udt_stream_core::open_active(seq32 initial_sequence, std::uint32_t receive_window) {
    if (state_ != udt_state::idle) return;
    active_ = true;
    initial_sequence_ = initial_sequence;
    receive_window_ = receive_window;
    state_ = udt_state::requesting;
    arm(timer_id::connect_retry, request_interval);
    send_syn(syn_flag::request, initial_sequence_);
}

void udt_stream_core::open_passive(seq32 initial_sequence, const udt_cmd_syn& request) {
    if (state_ != udt_state::idle) return;
    active_ = false;
    initial_sequence_ = initial_sequence;
    receive_window_ = receive_space;
    peer_window_ = request.window_size;
    next_expected_ = request.sequence + 1;
    state_ = udt_state::answering;
    arm(timer_id::connect_retry, request_interval);
    send_syn(syn_flag::answer, initial_sequence_);
}

void udt_stream_core::close_stream() {
    if (state_ == udt_state::idle) return;
    path_.on_closed();
    const bool was_established = state_ == udt_state::established;
    state_ = udt_state::closed;
    udt_timer::kill_timers(*this);
    pool_.give_back_all(queued_);
    pool_.give_back_all(in_flight_);
    pool_.release();
    ready_.clear();
    held_.clear();
    spare_.clear();
    if (was_established) send_reset();
}

void udt_stream_core::lose_path(std::uint32_t code) {
    if (state_ == udt_state::idle) return report_connect(code);
    if (state_ == udt_state::closed) return; // already ended, and its owner has heard so once
    udt_timer::kill_timers(*this);
    ack_pending_ = delayed_ack_armed_ = false;
    state_ = udt_state::idle;
    pool_.give_back_all(queued_);
    pool_.give_back_all(in_flight_);
    if (handler_) handler_->on_error(code);
}

void udt_stream_core::establish() {
    next_send_ = oldest_unacked_ = written_ = initial_sequence_ + 1;
    congestion_ = std::make_unique<slow_start_cca>();
    congestion_->init(unit);
    rtt_ = std::make_unique<normal_rtt_calculator>();
    rtt_->reset();
    if (syn_resends_ == 0) rtt_->add_sample(milliseconds(now() - syn_send_tick_));
    last_receive_tick_ = now();
    arm(timer_id::keep_alive, settings().keep_alive_base_timer);
    arm(timer_id::retransmit, retransmit_interval());
}

// The answering side is established by the first acknowledgement of its initial sequence, in an ack or a data
// packet. False when the packet is to be ignored.
bool udt_stream_core::establish_by_peer(seq32 ack_sequence, seq32 sequence) {
    last_peer_sequence_ = sequence;
    if (ack_sequence != initial_sequence_ + 1) return false;
    udt_timer::kill_timer(*this, timer_id::connect_retry);
    state_ = udt_state::established;
    establish();
    update_send_window();
    report_connect(0);
    return state_ == udt_state::established;
}

void udt_stream_core::update_send_window() {
    send_window_ = std::min(peer_window_, congestion_ ? congestion_->window() : 0);
}

void udt_stream_core::send_syn(syn_flag flag, seq32 sequence) {
    udt_cmd_syn syn(flag, sequence, flag == syn_flag::request ? seq32() : next_expected_, receive_window_);
    if (flag != syn_flag::window_probe) syn_send_tick_ = now();
    last_send_tick_ = now();
    path_.send_control(syn);
}

void udt_stream_core::send_reset() {
    udt_cmd_reset reset;
    path_.send_control(reset);
}

void udt_stream_core::fail(std::uint32_t code) {
    udt_timer::kill_timers(*this);
    state_ = udt_state::closed;
    if (handler_) handler_->on_error(code);
}

// Packets that arrive.

void udt_stream_core::on_syn(const udt_cmd_syn& syn) {
    last_receive_tick_ = now();
    switch (state_) {
    case udt_state::requesting:
        if (syn.flag != syn_flag::answer) return;
        udt_timer::kill_timer(*this, timer_id::connect_retry);
        peer_window_ = syn.window_size;
        next_expected_ = syn.sequence + 1;
        last_peer_sequence_ = syn.sequence;
        state_ = udt_state::established;
        establish();
        update_send_window();
        acknowledge_now();
        return report_connect(0);
    case udt_state::answering:
        if (syn.flag != syn_flag::request) return;
        udt_timer::kill_timer(*this, timer_id::connect_retry);
        send_syn(syn_flag::answer, initial_sequence_);
        return arm(timer_id::connect_retry, request_interval);
    case udt_state::established:
        if (syn.flag != syn_flag::request) acknowledge_now();
        return;
    case udt_state::idle:
        if (path_.on_idle_syn(syn)) return;
        return send_reset();
    case udt_state::closed: return send_reset();
    }
}

void udt_stream_core::on_reset() {
    if (state_ == udt_state::idle || state_ == udt_state::closed) return;
    fail(code_of(udt_result::reset_by_peer));
}

void udt_stream_core::on_keepalive() {
    last_receive_tick_ = now();
}

void udt_stream_core::on_data(const udt_cmd_data& data) {
    if (state_ == udt_state::answering && !establish_by_peer(data.ack_sequence, data.sequence)) return;
    if (state_ != udt_state::established) return;
    last_peer_sequence_ = data.sequence;
    last_receive_tick_ = now();
    const bool was_full = send_buffer_full();
    const bool had_ready = !ready_.empty();
    if (acceptable(data.ack_sequence, data.window_size)) take_piggybacked_ack(data.ack_sequence, data.window_size);

    const bool in_order = data.sequence == next_expected_;
    if (!inside_receive_window(data.sequence, data.data_len)) {
        // A repeat of what was delivered: our acknowledgement was lost. Whatever its own acknowledgement released
        // leaves first, and carries ours.
        if (!send_queued()) acknowledge_now();
    } else {
        if (data.data_len > 0) store(data);
        if (!send_queued()) in_order ? acknowledge_later() : acknowledge_now();
    }
    report(was_full && !send_buffer_full(), !had_ready && !ready_.empty());
}

void udt_stream_core::on_ack(const udt_cmd_ack& ack) {
    if (state_ == udt_state::answering && !establish_by_peer(ack.ack_sequence, ack.sequence)) return;
    if (state_ != udt_state::established) return;
    last_peer_sequence_ = ack.sequence;
    last_receive_tick_ = now();
    if (!acceptable(ack.ack_sequence, ack.window_size)) return;
    const bool was_full = send_buffer_full();
    take_window(ack.window_size);

    acknowledged_keys_.clear();
    release_acknowledged(ack.ack_sequence, [&ack](const udt_send_buff_item& item, milliseconds) {
        return item.sequence == ack.ack_at_sequence;
    });
    walk_bitmap(ack);
    path_.report_acks(ack.ack_sequence, acknowledged_keys_);

    oldest_unacked_ = ack.ack_sequence;
    peer_window_ = ack.window_size;
    update_send_window();
    send_queued();
    report(was_full && !send_buffer_full(), false);
}

// Acknowledgements that arrive.

// The acknowledged sequence lies within what was sent, and the right edge of the offered window never moves back.
bool udt_stream_core::acceptable(seq32 ack_sequence, std::uint32_t window) const {
    return ack_sequence - oldest_unacked_ >= 0 && next_send_ - ack_sequence >= 0 &&
           (ack_sequence + window) - (oldest_unacked_ + peer_window_) >= 0;
}

void udt_stream_core::take_piggybacked_ack(seq32 ack_sequence, std::uint32_t window) {
    path_.report_acks(ack_sequence, {});
    release_acknowledged(ack_sequence, [this](const udt_send_buff_item& item, milliseconds sample) {
        return item.small_window || sample < rtt_->rto();
    });
    oldest_unacked_ = ack_sequence;
    peer_window_ = window;
    update_send_window();
    if (!in_flight_.empty()) count_duplicate(in_flight_.front());
    take_window(window);
}

// A zero window is probed until it opens.
void udt_stream_core::take_window(std::uint32_t window) {
    if (window == 0) return arm(timer_id::zero_window_probe, settings().persist_interval);
    udt_timer::kill_timer(*this, timer_id::zero_window_probe);
    probes_ = 0;
}

void udt_stream_core::count_duplicate(udt_send_buff_item& item) {
    if (++item.duplicates == static_cast<std::uint32_t>(settings().max_dup_ack_count)) fast_retransmit(item);
}

template <class SampleRule>
void udt_stream_core::release_acknowledged(seq32 ack_sequence, SampleRule take_sample) {
    while (!in_flight_.empty() && in_flight_.front().sequence + in_flight_.front().length() - ack_sequence <= 0) {
        const udt_send_buff_item& item = in_flight_.front();
        const bool fresh = item.retransmissions == 0;
        acknowledge_item(in_flight_.begin(), fresh && take_sample(item, milliseconds(now() - item.last_send_tick)));
    }
}

void udt_stream_core::acknowledge_item(send_item_list::iterator item, bool take_sample) {
    if (item->retransmissions == 0) {
        if (take_sample) rtt_->add_sample(milliseconds(now() - item->last_send_tick));
        congestion_->on_event(false, false);
        rtt_->on_timeout(false);
    }
    path_.on_released(*item);
    pool_.give_back(in_flight_, item);
}

// Bit i stands for the data packet numbered bitmap_base + i. One cursor moves forward over the flight, which is in
// the order of the packet numbers too.
void udt_stream_core::walk_bitmap(const udt_cmd_ack& ack) {
    auto cursor = in_flight_.begin();
    for (std::uint32_t bit = 0; bit < ack.bitmap.bit_count() && cursor != in_flight_.end(); ++bit) {
        const seq32 number(ack.bitmap_base + bit);
        while (cursor != in_flight_.end() && seq32(cursor->packet_sequence) < number) ++cursor;
        if (cursor == in_flight_.end() || cursor->packet_sequence != number.value) continue;
        if (ack.bitmap.test(bit)) {
            acknowledged_keys_.push_back(cursor->sequence);
            const auto arrived = cursor++;
            acknowledge_item(arrived, arrived->sequence == ack.ack_at_sequence);
        } else if (cursor->sequence < ack.ack_at_sequence) {
            count_duplicate(*cursor);
        }
    }
}

// Sending.

std::int32_t udt_stream_core::write(const_bytes from) {
    if (state_ != udt_state::established) return -1;
    const auto limit =
        std::max<std::int64_t>(std::int64_t{send_window_} + send_buffer_slack, settings().default_send_recv_space);
    const std::int64_t room = limit - (written_ - oldest_unacked_);
    if (room <= 0) return -1;
    std::uint32_t left = static_cast<std::uint32_t>(std::min<std::int64_t>(
        {room, static_cast<std::int64_t>(from.size()), std::numeric_limits<std::int32_t>::max()}));
    const std::uint32_t accepted = left;

    if (!queued_.empty() && !queued_.back().full()) {
        const std::uint32_t taken = queued_.back().append(from.first(left));
        from = from.subspan(taken);
        left -= taken;
    }
    while (left > 0) {
        const std::uint32_t taken = pool_.take_back(queued_)->append(from.first(left));
        from = from.subspan(taken);
        left -= taken;
    }
    written_ += accepted;
    send_queued();
    return static_cast<std::int32_t>(accepted);
}

std::uint32_t udt_stream_core::sendable() const {
    return non_negative(static_cast<std::int32_t>(send_window_) - (next_send_ - oldest_unacked_));
}

bool udt_stream_core::send_buffer_full() const {
    return written_ - oldest_unacked_ >= static_cast<std::int32_t>(send_window_);
}

bool udt_stream_core::inside_send_window(const udt_send_buff_item& item) const {
    return item.sequence < oldest_unacked_ + send_window_;
}

// A short item waits behind full ones for the next pass, so that a pass sends whole packets while it can.
bool udt_stream_core::send_queued() {
    if (state_ != udt_state::established) return false;
    bool sent = false;
    bool sent_full = false;
    for (std::uint32_t room = sendable(); room > 0 && !queued_.empty(); room = sendable()) {
        const auto item = queued_.begin();
        if (sent_full && !item->full()) break;
        stop_delayed_ack_timer(); // the packet carries the acknowledgement
        if (item->length() > room) {
            pool_.take(queued_, std::next(item))->append(item->payload().subspan(room));
            item->truncate(room);
        }
        sent_full = sent_full || item->full();
        in_flight_.splice(in_flight_.end(), queued_, item);
        item->sequence = next_send_;
        item->packet_sequence = next_packet_sequence_++;
        next_send_ += item->length();
        item->small_window = congestion_->window() <= small_window_units * unit;
        transmit(*item);
        sent = true;
    }
    return sent;
}

void udt_stream_core::transmit(udt_send_buff_item& item) {
    udt_cmd_data fields;
    fields.sequence = item.sequence;
    fields.ack_sequence = next_expected_;
    fields.window_size = receive_window_;
    fields.packet_sequence = item.packet_sequence;
    fields.data_len = item.length();
    fields.data = item.payload().data();
    item.last_send_tick = now();
    last_send_tick_ = item.last_send_tick;
    path_.send_data(item, fields);
}

// The packet keeps its sequence and number, and carries the acknowledgement and window of now.
void udt_stream_core::retransmit(udt_send_buff_item& item) {
    ++item.retransmissions;
    transmit(item);
}

void udt_stream_core::fast_retransmit(udt_send_buff_item& item) {
    if (path_.fast_retransmit_needs_window() && !inside_send_window(item)) return;
    path_.on_fast_loss(item);
    retransmit(item);
    congestion_->on_event(true, false);
    item.mark = udt_send_buff_item::resend_mark::fast;
}

// Receiving.

bool udt_stream_core::inside_receive_window(seq32 sequence, std::uint32_t length) const {
    return sequence >= next_expected_ && (sequence + length) - (next_expected_ + receive_window_) <= 0;
}

// A payload that starts where a held one does, or reaches into the next held one, or lies within the one before, is
// a repeat and is dropped. The place is sought from the end, where a payload that overtook others belongs.
void udt_stream_core::store(const udt_cmd_data& data) {
    const seq32 start = data.sequence;
    const seq32 end = start + data.data_len;
    // A peer that cuts the window into tiny packets could make the list long and every walk of it slow. One that
    // goes past the bound has the rest sent again, once the gap before them is filled.
    if (start != next_expected_ && held_.size() >= max_held_payloads) return;
    auto place = held_.end();
    while (place != held_.begin() && std::prev(place)->sequence() >= start) --place;
    if (place != held_.end() && (place->sequence() == start || end > place->sequence())) return;
    if (place != held_.begin() && std::prev(place)->end() >= end) return;
    recv_item_list::iterator item;
    if (spare_.empty()) {
        item = held_.emplace(place);
    } else {
        held_.splice(place, spare_, spare_.begin());
        item = std::prev(place);
    }
    item->assign(start, data.payload(), data.packet_sequence);
    deliver_in_order();
}

// A held payload that begins before the next expected byte can only come from a peer that cut its packets anew;
// the part that was delivered already is skipped.
void udt_stream_core::deliver_in_order() {
    while (!held_.empty() && held_.front().sequence() <= next_expected_) {
        udt_recv_buff_item& first = held_.front();
        if (first.end() <= next_expected_) {
            recycle(held_, held_.begin());
            continue;
        }
        first.skip(static_cast<std::uint32_t>(next_expected_ - first.sequence()));
        const std::uint32_t delivered = first.left();
        next_expected_ += delivered;
        receive_window_ -= std::min(receive_window_, delivered);
        bitmap_base_ = first.packet_sequence() + 1;
        ready_.splice(ready_.end(), held_, held_.begin());
    }
}

udt_stream_core::recv_item_list::iterator udt_stream_core::recycle(recv_item_list& list,
                                                                   recv_item_list::iterator item) {
    const auto next = std::next(item);
    spare_.splice(spare_.begin(), list, item);
    return next;
}

std::int32_t udt_stream_core::read(mutable_bytes into) {
    if (ready_.empty()) return -1;
    into = into.first(std::min<std::size_t>(into.size(), std::numeric_limits<std::int32_t>::max()));
    std::uint32_t copied = 0;
    while (!ready_.empty() && copied < into.size()) {
        copied += ready_.front().read(into.subspan(copied));
        if (ready_.front().left() == 0) recycle(ready_, ready_.begin());
    }
    const bool window_was_closed = receive_window_ == 0;
    receive_window_ += copied;
    if (window_was_closed && state_ == udt_state::established) acknowledge_now();
    return static_cast<std::int32_t>(copied);
}

// Acknowledgements that leave.

// A data packet sent stops the timer but leaves the acknowledgement pending, so that the next in-order packet that
// finds nothing to send back is acknowledged at once, as the second of a pair. The mark spares each data packet a
// look-up in the wheel while no timer waits.
void udt_stream_core::stop_delayed_ack_timer() {
    if (std::exchange(delayed_ack_armed_, false)) udt_timer::kill_timer(*this, timer_id::delayed_ack);
}

void udt_stream_core::acknowledge_now() {
    stop_delayed_ack_timer();
    ack_pending_ = false;
    ack_.sequence = next_send_;
    ack_.ack_sequence = next_expected_;
    ack_.window_size = receive_window_;
    ack_.ack_at_sequence = last_peer_sequence_;
    ack_.bitmap_base = bitmap_base_;
    fill_bitmap(ack_);
    last_send_tick_ = now();
    path_.send_control(ack_);
}

// Every second in-order packet is acknowledged at once.
void udt_stream_core::acknowledge_later() {
    if (ack_pending_) return acknowledge_now();
    ack_pending_ = true;
    delayed_ack_armed_ = true;
    arm(timer_id::delayed_ack, std::min(delayed_ack_cap, rtt_->rto() / 3));
}

// The peer numbers its packets, so the map is capped to what fits one datagram; packets beyond it are told of by a
// later acknowledgement.
void udt_stream_core::fill_bitmap(udt_cmd_ack& ack) const {
    const std::int32_t span = held_.empty() ? 0 : seq32(held_.back().packet_sequence()) - seq32(bitmap_base_);
    if (span <= 0) {
        ack.bitmap.load({}, 0);
        return;
    }
    const std::uint32_t bits = std::min(static_cast<std::uint32_t>(span) + 1, max_bitmap_bits);
    ack.bitmap.resize(static_cast<std::int32_t>(bits));
    // The held payloads are in the order of their numbers too, as a peer sends them.
    for (const udt_recv_buff_item& held : held_) {
        const std::int32_t bit = seq32(held.packet_sequence()) - seq32(bitmap_base_);
        if (bit >= static_cast<std::int32_t>(bits)) break;
        if (bit >= 0) ack.bitmap.set(static_cast<std::uint32_t>(bit));
    }
}

// Timers.

void udt_stream_core::on_timer(timer_id id) {
    switch (id) {
    case timer_id::retransmit: return on_retransmit_timer();
    case timer_id::delayed_ack:
        delayed_ack_armed_ = false;
        ack_pending_ = false;
        if (state_ == udt_state::established) acknowledge_now();
        return;
    case timer_id::zero_window_probe: return on_probe_timer();
    case timer_id::keep_alive: return on_keep_alive_timer();
    case timer_id::connect_retry: return on_connect_retry_timer();
    default: return;
    }
}

// Items beyond the send window wait until it has moved.
void udt_stream_core::on_retransmit_timer() {
    if (state_ != udt_state::established) return;
    path_.begin_loss_check();
    const milliseconds rto = rtt_->rto();
    bool resent = false;
    for (udt_send_buff_item& item : in_flight_) {
        if (!inside_send_window(item)) break;
        if (!path_.is_lost(item, rto)) continue;
        item.duplicates = 0;
        item.mark = udt_send_buff_item::resend_mark::by_timer;
        retransmit(item);
        resent = true;
    }
    if (resent) {
        congestion_->on_event(true, true);
        rtt_->on_timeout(true);
    }
    arm(timer_id::retransmit, retransmit_interval());
}

milliseconds udt_stream_core::retransmit_interval() const {
    return std::max(std::min(rtt_->rto() / 2, retransmit_check_cap), settings().retransmit_min_interval);
}

// A request is sent 6 times and an answer 1 + "P2P_SYN_ACK_MAX_RETRY" times, 3000 ms apart.
void udt_stream_core::on_connect_retry_timer() {
    ++syn_resends_;
    if (state_ == udt_state::requesting) {
        if (syn_resends_ > max_request_resends) {
            state_ = udt_state::closed;
            return report_connect(code_of(udt_result::handshake_failed));
        }
        send_syn(syn_flag::request, initial_sequence_);
    } else if (state_ == udt_state::answering) {
        if (syn_resends_ > static_cast<std::uint32_t>(settings().syn_ack_max_retry))
            return fail(code_of(udt_result::handshake_failed));
        send_syn(syn_flag::answer, initial_sequence_);
    } else {
        return;
    }
    arm(timer_id::connect_retry, request_interval);
}

void udt_stream_core::on_probe_timer() {
    if (state_ != udt_state::established) return;
    if (++probes_ > static_cast<std::uint32_t>(settings().persist_max_retry_times))
        return fail(code_of(udt_result::window_stayed_closed));
    send_syn(syn_flag::window_probe, next_send_);
    arm(timer_id::zero_window_probe, settings().persist_interval);
}

// Both ends can fall silent together: a sender whose last packets or their acknowledgements were lost waits out its
// retransmission timeout, up to 2 x 15 s + 300 ms, while the receiver has nothing to say, and a keep-alive is only
// sent after "P2P_KEEP_ALIVE_SEND" and is never answered. So once a third of the allowed silence has passed, each check
// sends a probe, which a peer that is there answers with an acknowledgement. A stream given up for silence sends a
// reset, so that a peer that is there but went unheard fails now, not at the end of its own silence.
void udt_stream_core::on_keep_alive_timer() {
    if (state_ != udt_state::established) return;
    const milliseconds silence(now() - last_receive_tick_);
    if (silence >= settings().keep_alive_recv) {
        send_reset();
        return fail(code_of(udt_result::connection_lost));
    }
    if (silence >= settings().keep_alive_recv / 3) {
        send_syn(syn_flag::window_probe, next_send_);
    } else if (milliseconds(now() - last_send_tick_) >= settings().keep_alive_send) {
        udt_cmd_keepalive keepalive;
        last_send_tick_ = now();
        path_.send_control(keepalive);
    }
    arm(timer_id::keep_alive, settings().keep_alive_base_timer);
}

void udt_stream_core::arm(timer_id id, milliseconds delay) {
    udt_timer::set_timer(delay, *this, id);
}

// Reporting, always last.

void udt_stream_core::report_connect(std::uint32_t result) {
    if (handler_) handler_->on_connect(result, rto_ms());
}

void udt_stream_core::report(bool writable, bool readable) {
    if (writable && handler_) handler_->on_writable();
    if (readable && handler_ && state_ == udt_state::established) handler_->on_readable();
}

} // namespace vantrel
