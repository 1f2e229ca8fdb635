#include "transfer/channels/multi_path_packet_channel.h"

#include "transfer/runtime/transfer_layer_lock.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vantrel {
namespace {

template <class Before>
measurable_packet_channel* choose_path(const multi_measurable_channel_manager& manager, Before before) {
    const std::vector<measurable_packet_channel*> paths = manager.get_channels();
    const auto first =
        std::ranges::min_element(paths, [&before](const measurable_packet_channel* a,
                                                  const measurable_packet_channel* b) { return before(*a, *b); });
    return first == paths.end() ? nullptr : *first;
}

} // namespace

measurable_packet_channel* choose_fastest_path(const multi_measurable_channel_manager& manager) {
    return choose_path(manager, [](const measurable_packet_channel& a, const measurable_packet_channel& b) {
        return a.rto() != b.rto() ? a.rto() < b.rto() : a.window() > b.window();
    });
}

measurable_packet_channel* choose_widest_path(const multi_measurable_channel_manager& manager) {
    return choose_path(manager, [](const measurable_packet_channel& a, const measurable_packet_channel& b) {
        return a.window() != b.window() ? a.window() > b.window() : a.rto() < b.rto();
    });
}

// The multi-path channel.

multi_path_packet_channel::multi_path_packet_channel(bool passive,
                                                     std::unique_ptr<multi_measurable_channel_manager> manager,
                                                     packet_channel_event_handler* handler)
    : manager_(std::move(manager)), passive_(passive) {
    set_event_handler(handler);
    manager_->set_event_handler(this);
}

multi_path_packet_channel::~multi_path_packet_channel() {
    const std::scoped_lock hold(transfer_layer_lock());
    set_event_handler(nullptr);
    close();
    udt_timer::kill_timers(*this);
    manager_->set_event_handler(nullptr);
}

// The limit is armed before the manager starts, as a path may open from within `start`.
void multi_path_packet_channel::open() {
    if (state() == channel_state::opening || state() == channel_state::open) return;
    set_state(channel_state::opening);
    manager_->set_event_handler(this);
    udt_timer::set_timer(open_limit, *this, timer_id::connect_retry);
    manager_->start();
}

void multi_path_packet_channel::close() {
    if (state() == channel_state::closed) return;
    udt_timer::kill_timer(*this, timer_id::connect_retry);
    manager_->stop();
    set_state(channel_state::closed);
}

void multi_path_packet_channel::send_raw(const_bytes datagram) {
    if (measurable_packet_channel* path = chosen_path()) path->send_raw(datagram);
}

void multi_path_packet_channel::send_cmd(udt_cmd& packet) {
    if (measurable_packet_channel* path = chosen_path()) path->send_cmd(packet);
}

void multi_path_packet_channel::on_ready(packet_channel& /*channel*/) {
    if (state() != channel_state::opening) return;
    udt_timer::kill_timer(*this, timer_id::connect_retry);
    set_state(channel_state::open);
    if (event_handler()) event_handler()->on_ready(*this);
}

void multi_path_packet_channel::on_state_change(std::uint32_t code, packet_channel& /*channel*/) {
    if (state() != channel_state::open || manager_->usable_count() > 0) return;
    set_state(channel_state::failed);
    if (event_handler()) event_handler()->on_state_change(code, *this);
}

void multi_path_packet_channel::on_packet(const udt_cmd& packet, packet_channel& /*channel*/) {
    if (state() != channel_state::open) return;
    if (event_handler()) event_handler()->on_packet(packet, *this);
}

void multi_path_packet_channel::on_timer(timer_id /*id*/) {
    if (state() != channel_state::opening) return;
    set_state(channel_state::failed);
    if (event_handler()) event_handler()->on_state_change(no_path_code, *this);
}

// The measurable multi-path channel.

multi_path_measurable_packet_channel::multi_path_measurable_packet_channel(
    std::unique_ptr<multi_path_packet_channel> inner, packet_channel_event_handler* handler)
    : inner_(std::move(inner)) {
    set_event_handler(handler);
    inner_->set_event_handler(this);
    set_state(inner_->state());
}

multi_path_measurable_packet_channel::~multi_path_measurable_packet_channel() {
    const std::scoped_lock hold(transfer_layer_lock());
    set_event_handler(nullptr);
    inner_->set_event_handler(nullptr);
    close();
}

void multi_path_measurable_packet_channel::open() {
    inner_->open();
    set_state(inner_->state());
}

void multi_path_measurable_packet_channel::close() {
    inner_->close();
    set_state(inner_->state());
    sent_on_.clear();
    stranded_.clear();
}

void multi_path_measurable_packet_channel::send_raw(const_bytes datagram) {
    inner_->send_raw(datagram);
}

void multi_path_measurable_packet_channel::send_cmd(udt_cmd& packet) {
    inner_->send_cmd(packet);
}

bool multi_path_measurable_packet_channel::is_passive() const {
    return inner_->is_passive();
}

void multi_path_measurable_packet_channel::send_measured(seq32 key, udt_cmd& packet, std::uint32_t value) {
    measurable_packet_channel* path = inner_->chosen_path();
    if (!path) {
        stranded_.push_back(key);
        return;
    }
    path->send_measured(key, packet, value);
    sent_on_[path->serial()].push_back(key);
}

std::uint32_t multi_path_measurable_packet_channel::rto() const {
    std::uint32_t largest = 0;
    for (const measurable_packet_channel* path : inner_->manager().get_channels())
        largest = std::max(largest, path->rto());
    return largest;
}

std::uint32_t multi_path_measurable_packet_channel::window() const {
    if (state() != channel_state::open) return 0;
    std::uint32_t sum = 0;
    for (const measurable_packet_channel* path : inner_->manager().get_channels()) sum += path->window();
    return sum;
}

// A path that is no longer usable, whether it failed, was closed or was deleted, has its keys taken for lost: nothing
// else would report them. Paths are known by serial, as a new one may take the place of a deleted one.
std::vector<seq32> multi_path_measurable_packet_channel::check_lost() {
    std::vector<seq32> lost = std::exchange(stranded_, {});
    const std::vector<measurable_packet_channel*> usable = inner_->manager().get_channels();
    for (auto path = sent_on_.begin(); path != sent_on_.end();) {
        if (std::ranges::any_of(
                usable, [&path](const measurable_packet_channel* open) { return open->serial() == path->first; })) {
            ++path;
            continue;
        }
        lost.insert(lost.end(), path->second.begin(), path->second.end());
        path = sent_on_.erase(path);
    }
    for (measurable_packet_channel* path : usable) {
        const std::vector<seq32> found = path->check_lost();
        if (found.empty()) continue;
        const auto sent = sent_on_.find(path->serial());
        if (sent != sent_on_.end())
            std::erase_if(sent->second, [&found](seq32 key) { return std::ranges::find(found, key) != found.end(); });
        lost.insert(lost.end(), found.begin(), found.end());
    }
    return lost;
}

void multi_path_measurable_packet_channel::forget(auto&& acknowledged) {
    std::erase_if(stranded_, acknowledged);
    for (auto& [path, keys] : sent_on_) std::erase_if(keys, acknowledged);
}

void multi_path_measurable_packet_channel::report_loss(seq32 key) {
    for (measurable_packet_channel* path : inner_->manager().get_channels()) path->report_loss(key);
    forget([key](seq32 sent) { return sent == key; });
}

void multi_path_measurable_packet_channel::report_acks(seq32 cumulative, std::span<const seq32> keys) {
    for (measurable_packet_channel* path : inner_->manager().get_channels()) path->report_acks(cumulative, keys);
    forget([cumulative, keys](seq32 sent) {
        return sent - cumulative < 0 || std::ranges::find(keys, sent) != keys.end();
    });
}

void multi_path_measurable_packet_channel::on_ready(packet_channel& /*channel*/) {
    set_state(inner_->state());
    if (event_handler()) event_handler()->on_ready(*this);
}

void multi_path_measurable_packet_channel::on_state_change(std::uint32_t code, packet_channel& /*channel*/) {
    set_state(inner_->state());
    if (event_handler()) event_handler()->on_state_change(code, *this);
}

void multi_path_measurable_packet_channel::on_packet(const udt_cmd& packet, packet_channel& /*channel*/) {
    set_state(inner_->state());
    if (event_handler()) event_handler()->on_packet(packet, *this);
}

} // namespace vantrel
