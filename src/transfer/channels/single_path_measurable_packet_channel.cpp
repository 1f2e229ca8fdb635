#include "transfer/channels/single_path_measurable_packet_channel.h"

#include "platform/clock.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"

#include <algorithm>
#include <mutex>

namespace vantrel {
namespace {

std::uint32_t now() {
    return platform::tick_count();
}

} // namespace

single_path_measurable_packet_channel::single_path_measurable_packet_channel(std::unique_ptr<packet_channel> inner,
                                                                             packet_channel_event_handler* handler)
    : inner_(std::move(inner)), ping_user_data_(transfer_layer_registry::next_udt_conn_id()) {
    set_event_handler(handler);
    rtt_.reset();
    congestion_.init(unit);
    inner_->set_event_handler(this);
    set_state(inner_->state());
}

// The path hears nothing more of this channel once it is closed.
single_path_measurable_packet_channel::~single_path_measurable_packet_channel() {
    const std::scoped_lock hold(transfer_layer_lock());
    set_event_handler(nullptr);
    inner_->set_event_handler(nullptr);
    close();
    udt_timer::kill_timers(*this);
}

// A path that opens at once reports so from within its `open`, which finds this channel opening.
void single_path_measurable_packet_channel::open() {
    if (state() == channel_state::opening || state() == channel_state::open) return;
    set_state(channel_state::opening);
    inner_->open();
    if (state() == channel_state::opening) set_state(inner_->state());
}

void single_path_measurable_packet_channel::close() {
    udt_timer::kill_timer(*this, timer_id::keep_alive);
    measured_.clear();
    pings_.clear();
    inner_->close();
    set_state(inner_->state());
}

void single_path_measurable_packet_channel::send_raw(const_bytes datagram) {
    inner_->send_raw(datagram);
}

void single_path_measurable_packet_channel::send_cmd(udt_cmd& packet) {
    inner_->send_cmd(packet);
}

bool single_path_measurable_packet_channel::is_passive() const {
    return inner_->is_passive();
}

void single_path_measurable_packet_channel::send_measured(seq32 key, udt_cmd& packet, std::uint32_t value) {
    inner_->send_cmd(packet);
    measured_.emplace(key.value, measured_send{.send_tick = now(), .value = value});
}

std::uint32_t single_path_measurable_packet_channel::rto() const {
    return static_cast<std::uint32_t>(rtt_.rto().count());
}

std::uint32_t single_path_measurable_packet_channel::window() const {
    return congestion_.window();
}

std::uint32_t single_path_measurable_packet_channel::loss_age() const {
    return 2 * rto() + static_cast<std::uint32_t>(loss_margin.count());
}

// An unanswered ping counts as a round trip of its own, so that a path that has gone quiet looks slow. All pings are
// judged by the age of the check's start; the sends, by the age that their lost pings have left.
std::vector<seq32> single_path_measurable_packet_channel::check_lost() {
    const std::uint32_t tick = now();
    const std::uint32_t ping_age = loss_age();
    for (auto ping = pings_.begin(); ping != pings_.end();) {
        if (tick - ping->second < ping_age) {
            ++ping;
            continue;
        }
        rtt_.on_timeout(true);
        rtt_.add_sample(lost_ping_sample);
        congestion_.on_event(true, true);
        ping = pings_.erase(ping);
    }
    std::vector<seq32> lost;
    const std::uint32_t age = loss_age();
    for (auto send = measured_.begin(); send != measured_.end();) {
        if (tick - send->second.send_tick < age) {
            ++send;
            continue;
        }
        lost.emplace_back(send->first);
        send = measured_.erase(send);
    }
    if (!lost.empty()) {
        rtt_.on_timeout(true);
        congestion_.on_event(true, true);
    }
    return lost;
}

void single_path_measurable_packet_channel::report_loss(seq32 key) {
    congestion_.on_event(true, false);
    measured_.erase(key.value);
}

void single_path_measurable_packet_channel::report_acks(seq32 cumulative, std::span<const seq32> keys) {
    std::erase_if(measured_, [&](const auto& send) {
        const seq32 key(send.first);
        if (key - cumulative >= 0 && std::ranges::find(keys, key) == keys.end()) return false;
        congestion_.on_event(false, false);
        rtt_.on_timeout(false);
        return true;
    });
}

void single_path_measurable_packet_channel::on_ready(packet_channel& /*channel*/) {
    if (state() != channel_state::opening) return;
    last_sign_of_life_ = platform::calendar_time();
    udt_timer::set_timer(ping_interval, *this, timer_id::keep_alive);
    set_state(inner_->state());
    if (event_handler()) event_handler()->on_ready(*this);
}

void single_path_measurable_packet_channel::on_state_change(std::uint32_t code, packet_channel& /*channel*/) {
    udt_timer::kill_timer(*this, timer_id::keep_alive);
    set_state(inner_->state());
    if (event_handler()) event_handler()->on_state_change(code, *this);
}

void single_path_measurable_packet_channel::on_packet(const udt_cmd& packet, packet_channel& /*channel*/) {
    if (state() != channel_state::open) return;
    if (packet.id == packet_id::ping) {
        if (const auto* ping = dynamic_cast<const ping_command*>(&packet)) on_ping(*ping);
        return;
    }
    if (event_handler()) event_handler()->on_packet(packet, *this);
}

// A request is answered whatever its sequence; any answer shows the peer alive, and a known one times the path.
void single_path_measurable_packet_channel::on_ping(const ping_command& ping) {
    if (ping.ack == 0) {
        ping_command answer(ping.sequence, ping.user_data, 1);
        inner_->send_cmd(answer);
        return;
    }
    last_sign_of_life_ = platform::calendar_time();
    const auto sent = pings_.find(ping.sequence);
    if (sent == pings_.end()) return;
    rtt_.add_sample(std::chrono::milliseconds(now() - sent->second));
    pings_.erase(sent);
}

void single_path_measurable_packet_channel::send_ping() {
    ping_command ping(++last_ping_sequence_, ping_user_data_, 0);
    pings_[ping.sequence] = now();
    inner_->send_cmd(ping);
}

void single_path_measurable_packet_channel::on_timer(timer_id id) {
    if (id != timer_id::keep_alive || state() != channel_state::open) return;
    if (platform::calendar_time() - last_sign_of_life_ < silence_limit) {
        send_ping();
        udt_timer::set_timer(ping_interval, *this, timer_id::keep_alive);
        return;
    }
    set_state(channel_state::failed);
    if (event_handler()) event_handler()->on_state_change(silence_code, *this);
}

} // namespace vantrel
