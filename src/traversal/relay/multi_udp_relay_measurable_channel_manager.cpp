#include "traversal/relay/multi_udp_relay_measurable_channel_manager.h"

#include "transfer/runtime/transfer_layer_lock.h"
#include "traversal/relay/udp_relay_packet_channel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>

namespace vantrel {
namespace {

std::uint32_t next_manager_number() {
    static std::atomic<std::uint32_t> last{0};
    return last.fetch_add(1) + 1;
}

} // namespace

bool relay_peer_order::operator()(const net_address& a, const net_address& b) const {
    return std::tie(a.peer_id, a.ip, a.udp_port) < std::tie(b.peer_id, b.ip, b.udp_port);
}

multi_udp_relay_measurable_channel_manager::multi_udp_relay_measurable_channel_manager(
    net_address target, packet_channel_event_handler* handler)
    : target_(std::move(target)), number_(next_manager_number()) {
    set_event_handler(handler);
}

multi_udp_relay_measurable_channel_manager::~multi_udp_relay_measurable_channel_manager() {
    const auto held = hold_transfer_layer_lock();
    stop();
    udt_timer::kill_timers(*this);
    retired_.clear();
}

void multi_udp_relay_measurable_channel_manager::start() {
    const auto held = hold_transfer_layer_lock();
    if (started_) return;
    started_ = true;
    retired_.clear();
    udt_timer::set_timer(check_interval, *this, timer_id::relay_search);
    start_search();
}

void multi_udp_relay_measurable_channel_manager::stop() {
    const auto held = hold_transfer_layer_lock();
    if (!started_) return;
    udt_timer::kill_timer(*this, timer_id::relay_search);
    retire_searcher();
    // Taken out of the table first: a path's closing must not find itself there half gone.
    const std::map<const measurable_packet_channel*, path> doomed = std::exchange(paths_, {});
    in_use_.clear();
    started_ = false;
}

void multi_udp_relay_measurable_channel_manager::start_search() {
    retire_searcher();
    searcher_ = std::make_unique<sn_managed_relay_peer_searcher>(target_, *this);
    // May report, and so end the search, before it returns.
    searcher_->start();
}

void multi_udp_relay_measurable_channel_manager::retire_searcher() {
    if (!searcher_) return;
    searcher_->stop();
    retired_.push_back(std::move(searcher_));
}

std::size_t multi_udp_relay_measurable_channel_manager::channel_count() const {
    const auto held = hold_transfer_layer_lock();
    return paths_.size();
}

std::size_t multi_udp_relay_measurable_channel_manager::usable_count() const {
    const auto held = hold_transfer_layer_lock();
    return static_cast<std::size_t>(std::ranges::count_if(
        paths_, [](const auto& entry) { return entry.second.measured->state() == channel_state::open; }));
}

std::vector<measurable_packet_channel*> multi_udp_relay_measurable_channel_manager::get_channels() const {
    const auto held = hold_transfer_layer_lock();
    std::vector<measurable_packet_channel*> open;
    for (const auto& [key, entry] : paths_)
        if (entry.measured->state() == channel_state::open) open.push_back(entry.measured.get());
    return open;
}

std::vector<net_address> multi_udp_relay_measurable_channel_manager::relays_in_use() const {
    const auto held = hold_transfer_layer_lock();
    return {in_use_.begin(), in_use_.end()};
}

void multi_udp_relay_measurable_channel_manager::remove_channel(measurable_packet_channel& channel) {
    const auto held = hold_transfer_layer_lock();
    const auto found = paths_.find(&channel);
    if (found == paths_.end()) return;
    const path doomed = std::move(found->second);
    paths_.erase(found);
    in_use_.erase(doomed.relay);
}

void multi_udp_relay_measurable_channel_manager::on_relay_peers(const std::vector<net_address>& peers,
                                                                relay_peer_searcher& /*searcher*/) {
    const auto held = hold_transfer_layer_lock();
    if (!started_) return;
    for (const net_address& peer : peers)
        if (!in_use_.contains(peer) && candidates_.size() < most_candidates) candidates_.insert(peer);
    open_paths();
}

// Only the search under way is ended: a report of one already retired changes nothing.
void multi_udp_relay_measurable_channel_manager::on_search_failed(std::uint32_t /*code*/,
                                                                  relay_peer_searcher& searcher) {
    const auto held = hold_transfer_layer_lock();
    if (&searcher == searcher_.get()) retire_searcher();
}

void multi_udp_relay_measurable_channel_manager::on_timer(timer_id id) {
    const auto held = hold_transfer_layer_lock();
    if (id != timer_id::relay_search || !started_) return;
    retired_.clear();
    open_paths();
    if (candidates_.size() + usable_count() < wanted_paths && !searcher_) start_search();
    if (started_) udt_timer::set_timer(check_interval, *this, timer_id::relay_search);
}

void multi_udp_relay_measurable_channel_manager::open_paths() {
    const std::size_t usable = usable_count();
    if (usable >= wanted_paths) return;
    for (std::size_t opened = 0; opened < wanted_paths - usable && !candidates_.empty(); ++opened)
        open_path_to_first_candidate();
}

// A candidate that carries a path already is dropped.
void multi_udp_relay_measurable_channel_manager::open_path_to_first_candidate() {
    const net_address relay = candidates_.extract(candidates_.begin()).value();
    if (in_use_.contains(relay)) return;
    auto measured = std::make_unique<single_path_measurable_packet_channel>(
        std::make_unique<udp_relay_packet_channel>(relay, target_, number_), event_handler());
    single_path_measurable_packet_channel& channel = *measured;
    paths_.emplace(&channel, path{std::move(measured), relay});
    in_use_.insert(relay);
    channel.open();
}

} // namespace vantrel
