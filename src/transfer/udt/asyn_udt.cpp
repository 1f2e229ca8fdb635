#include "transfer/udt/asyn_udt.h"

#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"

#include <mutex>

namespace vantrel {
namespace {

template <class Packet>
const Packet* as(const udt_cmd& packet) {
    return dynamic_cast<const Packet*>(&packet);
}

} // namespace

// The path is the first base, so it exists when the core is given it.
asyn_udt::asyn_udt(std::unique_ptr<measurable_packet_channel> channel)
    : udt_stream_core(static_cast<udt_stream_path&>(*this)), channel_(std::move(channel)) {
    channel_->set_event_handler(this);
}

asyn_udt::~asyn_udt() {
    const std::scoped_lock hold(transfer_layer_lock());
    set_event_handler(nullptr);
    close_stream();
    udt_timer::kill_timers(*this);
    channel_->set_event_handler(nullptr);
    channel_->close();
}

void asyn_udt::open() {
    const std::scoped_lock hold(transfer_layer_lock());
    channel_->open();
}

void asyn_udt::close() {
    const std::scoped_lock hold(transfer_layer_lock());
    close_stream();
    forget_sends();
}

void asyn_udt::send_control(udt_cmd& packet) {
    channel_->send_cmd(packet);
}

// The fields point at the item's payload; the channel encodes them with it.
void asyn_udt::send_data(udt_send_buff_item& item, udt_cmd_data& fields) {
    in_flight_.insert(item.sequence.value);
    channel_->send_measured(item.sequence, fields, item.retransmissions);
}

// A key may come back for an item already acknowledged, as by an acknowledgement that did not reach the path.
void asyn_udt::begin_loss_check() {
    for (const seq32 key : channel_->check_lost())
        if (in_flight_.contains(key.value)) lost_.insert(key.value);
}

// The check asks only about items inside the send window; the others keep their keys for a later check.
bool asyn_udt::is_lost(const udt_send_buff_item& item, std::chrono::milliseconds /*rto*/) {
    return lost_.erase(item.sequence.value) > 0;
}

void asyn_udt::on_released(const udt_send_buff_item& item) {
    in_flight_.erase(item.sequence.value);
    lost_.erase(item.sequence.value);
}

// The paths forget the packet, and so does the lost set, so that the next check does not send it once more.
void asyn_udt::on_fast_loss(const udt_send_buff_item& item) {
    lost_.erase(item.sequence.value);
    channel_->report_loss(item.sequence);
}

void asyn_udt::forget_sends() {
    in_flight_.clear();
    lost_.clear();
}

void asyn_udt::report_acks(seq32 cumulative, std::span<const seq32> keys) {
    channel_->report_acks(cumulative, keys);
}

// A passive channel waits for the peer's request, whatever its flag; an active one ignores a syn before it asked.
bool asyn_udt::on_idle_syn(const udt_cmd_syn& syn) {
    if (channel_->is_passive()) open_passive(transfer_layer_registry::next_initial_sequence(), syn);
    return true;
}

void asyn_udt::on_ready(packet_channel& /*channel*/) {
    if (state() != udt_state::idle || channel_->is_passive()) return;
    open_active(transfer_layer_registry::next_initial_sequence(), receive_space);
}

void asyn_udt::on_state_change(std::uint32_t code, packet_channel& /*channel*/) {
    forget_sends();
    lose_path(code);
}

void asyn_udt::on_packet(const udt_cmd& packet, packet_channel& /*channel*/) {
    switch (packet.id) {
    case packet_id::syn:
        if (const auto* syn = as<udt_cmd_syn>(packet)) on_syn(*syn);
        return;
    case packet_id::reset:
        if (as<udt_cmd_reset>(packet)) on_reset();
        return;
    case packet_id::data:
        if (const auto* data = as<udt_cmd_data>(packet)) on_data(*data);
        return;
    case packet_id::ack:
        if (const auto* ack = as<udt_cmd_ack>(packet)) on_ack(*ack);
        return;
    case packet_id::keepalive:
        if (as<udt_cmd_keepalive>(packet)) on_keepalive();
        return;
    default: return;
    }
}

} // namespace vantrel
