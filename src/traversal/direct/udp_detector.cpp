#include "traversal/direct/udp_detector.h"

#include "platform/clock.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/wire/transfer_commands.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vantrel {
namespace {

constexpr std::chrono::milliseconds probe_interval{3000};
constexpr std::uint32_t max_timeouts = 4;
constexpr std::int32_t unanswered = -1;

udp_detector* the_detector = nullptr;

} // namespace

udp_detector& udp_detector::instance() {
    const auto held = hold_transfer_layer_lock();
    if (!the_detector) the_detector = new udp_detector;
    return *the_detector;
}

udp_detector* udp_detector::existing() {
    const auto held = hold_transfer_layer_lock();
    return the_detector;
}

void udp_detector::destroy() {
    const auto held = hold_transfer_layer_lock();
    delete std::exchange(the_detector, nullptr);
}

udp_detector::~udp_detector() {
    udt_timer::kill_timers(*this);
}

void udp_detector::add_detect_server(std::string host, std::uint16_t port) {
    const auto held = hold_transfer_layer_lock();
    servers_.push_back({std::move(host), port});
}

std::int32_t udp_detector::add_listener(udp_detector_listener& listener) {
    const auto held = hold_transfer_layer_lock();
    if (std::ranges::find(listeners_, &listener) != listeners_.end()) return -1;
    listeners_.push_back(&listener);
    return 0;
}

std::int32_t udp_detector::remove_listener(udp_detector_listener& listener) {
    const auto held = hold_transfer_layer_lock();
    const auto found = std::ranges::find(listeners_, &listener);
    if (found == listeners_.end()) return -1;
    listeners_.erase(found);
    return 0;
}

void udp_detector::start() {
    const auto held = hold_transfer_layer_lock();
    if (started_) return;
    started_ = true;
    send_next_probe();
}

void udp_detector::send_next_probe() {
    if (servers_.empty()) {
        started_ = false; // a later start may find a server
        return;
    }
    if (next_server_ >= servers_.size()) next_server_ = 0;
    const detect_server& server = servers_[next_server_];
    const udp_detect_cmd probe(next_sequence_++);
    probed_ = {string_to_ip(server.host), server.port};
    // A host that is no address gets nothing, and its probe expires as a lost one.
    if (probed_.ip != invalid_ip) send_extra_cmd(probe, probed_, cipher_type::plain);
    outstanding_sequence_ = probe.sequence;
    answered_ = false;
    send_time_ = platform::tick_count();
    udt_timer::set_timer(probe_interval, *this, timer_id::retransmit);
    ++next_server_;
}

void udp_detector::on_timer(timer_id /*id*/) {
    const auto held = hold_transfer_layer_lock();
    if (++timeouts_ < max_timeouts) return send_next_probe();
    notify(unanswered, unanswered, timeouts_);
}

// A late answer to the last probe still counts, even after the listeners have heard that none came.
void udp_detector::handle(ip_endpoint sender, const udp_detect_cmd_resp& answer) {
    const auto held = hold_transfer_layer_lock();
    if (answered_ || sender != probed_ || answer.ack_sequence != outstanding_sequence_) return;
    answered_ = true;
    udt_timer::kill_timer(*this, timer_id::retransmit);
    notify(0, static_cast<std::int32_t>(platform::tick_count() - send_time_), timeouts_);
}

// A listener may remove itself while it hears.
void udp_detector::notify(std::int32_t result, std::int32_t round_trip_ms, std::uint32_t timeouts) {
    const std::vector listeners = listeners_;
    for (udp_detector_listener* listener : listeners) listener->on_udp_detect_result(result, round_trip_ms, timeouts);
}

} // namespace vantrel
