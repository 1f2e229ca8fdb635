/*
 * Joins pairs of channel ends in memory and moves their datagrams on the hand-set clock, with one
 * seeded generator drawing what the link does to them. A send parks copies in a map sorted by due
 * time; stepping the simulation hands the due ones to the receiving end, which decodes by packet
 * id and calls its handler. Parked datagrams and peers are raw pointers, so an end unhooks itself
 * from both as it is destroyed. The managers own the measured paths around the ends.
 */
#include "channel_link.h"

#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/wire/udt_cmd.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace vantrel::test {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr int reorder_factor = 3;

// The packet lives in this call, so a handler that wants it later must copy it. A datagram that
// fails to decode reaches no handler.
template <class Packet>
void decode_and_hand(const_bytes datagram, packet_channel& channel) {
    Packet packet;
    try {
        packet.decode(datagram);
    } catch (const codec_error&) {
        return; // as a real path drops what it cannot read
    }
    if (channel.event_handler()) channel.event_handler()->on_packet(packet, channel);
}

} // namespace

channel_wire::channel_wire(std::uint64_t seed, link_conditions conditions, const manual_clock& clock)
    : clock_(clock), random_(seed), conditions_(conditions) {}

// With a delay of 20 ms and a jitter of 5 ms this gives 15 to 25 ms. A jitter above the delay can
// give a negative value, so `send` raises the result to at least 1 ms.
milliseconds channel_wire::draw_delay() {
    const auto jitter = conditions_.jitter.count();
    return conditions_.delay + std::uniform_int_distribution<milliseconds::rep>(-jitter, jitter)(random_) * 1ms;
}

void channel_wire::send(wire_channel& to, const_bytes bytes) {
    ++sent_;
    std::bernoulli_distribution lose(conditions_.loss), duplicate(conditions_.duplication),
        hold_back(conditions_.reordering);
    // Loss is drawn first and ends the matter: a lost datagram has no duplicate, though `sent_`
    // has counted it.
    if (lose(random_)) return;
    const milliseconds now = clock_.uptime();
    milliseconds delay = draw_delay();
    // At a delay of 20 ms the extra wait is 1 to 61 ms, long enough for later datagrams to
    // overtake.
    if (hold_back(random_))
        delay += std::uniform_int_distribution<milliseconds::rep>(1, reorder_factor * conditions_.delay.count() +
                                                                         1)(random_) *
                 1ms;
    // Being due at least 1 ms ahead keeps `deliver_due` from looping on replies sent while it
    // delivers at a standing clock. The bytes are copied because the buffer of `send_cmd` ends
    // with its call.
    under_way_.emplace(now + std::max(delay, 1ms), datagram{&to, {bytes.begin(), bytes.end()}});
    if (duplicate(random_))
        under_way_.emplace(now + std::max(draw_delay(), 1ms), datagram{&to, {bytes.begin(), bytes.end()}});
}

std::optional<milliseconds> channel_wire::next_due() const {
    if (under_way_.empty()) return std::nullopt;
    return under_way_.begin()->first;
}

std::size_t channel_wire::deliver_due() {
    std::size_t delivered = 0;
    while (!under_way_.empty() && under_way_.begin()->first <= clock_.uptime()) {
        // Taken out of the map before `receive` runs, since a handler may send or destroy a
        // channel, and both change the map.
        datagram next = std::move(under_way_.begin()->second);
        under_way_.erase(under_way_.begin());
        const std::scoped_lock hold(transfer_layer_lock());
        next.to->receive(next.bytes);
        ++delivered;
    }
    return delivered;
}

void channel_wire::forget(const wire_channel& channel) {
    std::erase_if(under_way_, [&channel](const auto& entry) { return entry.second.to == &channel; });
}

wire_channel::~wire_channel() {
    udt_timer::kill_timers(*this);
    wire_.forget(*this);
    if (peer_) peer_->set_peer(nullptr);
}

void wire_channel::fail(std::uint32_t code) {
    udt_timer::kill_timers(*this);
    set_state(channel_state::failed);
    if (event_handler()) event_handler()->on_state_change(code, *this);
}

void wire_channel::open() {
    if (state() == channel_state::opening || state() == channel_state::open) return;
    set_state(channel_state::opening);
    udt_timer::set_timer(opening_time, *this, timer_id::connect_retry);
}

// Unlike `fail`, this tells the handler nothing. Datagrams under way stay on the wire and are
// dropped on arrival unless the end is open again by then.
void wire_channel::close() {
    udt_timer::kill_timers(*this);
    set_state(channel_state::closed);
}

void wire_channel::on_timer(timer_id /*id*/) {
    if (state() != channel_state::opening) return;
    set_state(channel_state::open);
    if (event_handler()) event_handler()->on_ready(*this);
}

void wire_channel::send_raw(const_bytes datagram) {
    if (state() != channel_state::open || silent_ || !peer_) return;
    wire_.send(*peer_, datagram);
}

void wire_channel::send_cmd(udt_cmd& packet) {
    // Recorded before `send_raw` checks the state, so packets of a closed or silent end count as
    // sent here too.
    sent_ids_.push_back(packet.id);
    if (on_send) on_send(packet);
    std::array<std::uint8_t, udt_cmd::max_encoded_size> buffer{};
    const std::uint32_t size = packet.encode(buffer, 0x5eed);
    send_raw(const_bytes(buffer).first(size));
}

void wire_channel::receive(const_bytes datagram) {
    if (state() != channel_state::open || silent_ || datagram.size() < udt_cmd::header_size) return;
    switch (static_cast<packet_id>(datagram[2])) {
    case packet_id::syn: return decode_and_hand<udt_cmd_syn>(datagram, *this);
    case packet_id::reset: return decode_and_hand<udt_cmd_reset>(datagram, *this);
    case packet_id::data: return decode_and_hand<udt_cmd_data>(datagram, *this);
    case packet_id::ack: return decode_and_hand<udt_cmd_ack>(datagram, *this);
    case packet_id::keepalive: return decode_and_hand<udt_cmd_keepalive>(datagram, *this);
    case packet_id::ping: return decode_and_hand<ping_command>(datagram, *this);
    default: return;
    }
}

// The path has no handler until `start` gives it one, so a path added later needs its handler and
// its `open` from the caller.
single_path_measurable_packet_channel& wire_manager::add_path(std::unique_ptr<wire_channel> inner) {
    return *paths_.emplace_back(std::make_unique<single_path_measurable_packet_channel>(std::move(inner), nullptr));
}

void wire_manager::start() {
    ++starts;
    for (auto& path : paths_) {
        path->set_event_handler(event_handler());
        path->open();
    }
}

void wire_manager::stop() {
    ++stops;
    for (auto& path : paths_) path->close();
}

std::vector<measurable_packet_channel*> wire_manager::get_channels() const {
    std::vector<measurable_packet_channel*> open;
    for (const auto& path : paths_)
        if (path->state() == channel_state::open) open.push_back(path.get());
    return open;
}

void wire_manager::remove_channel(measurable_packet_channel& channel) {
    std::erase_if(paths_, [&channel](const auto& path) { return path.get() == &channel; });
}

channel_fixture::channel_fixture(std::uint64_t seed, link_conditions conditions) : wire(seed, conditions, clock) {
    load_transfer_settings();
    simulation_.emplace(clock, wire, [this] { run_until_idle(); });
}

channel_fixture::~channel_fixture() {
    // The simulation goes first, so no step can follow; then what the loop still holds runs while
    // the wire exists.
    simulation_.reset();
    run_until_idle();
}

std::pair<wire_channel*, wire_channel*> channel_fixture::join(wire_manager& a, wire_manager& b, bool b_passive) {
    auto end_a = std::make_unique<wire_channel>(wire, false);
    auto end_b = std::make_unique<wire_channel>(wire, b_passive);
    end_a->set_peer(end_b.get());
    end_b->set_peer(end_a.get());
    const std::pair ends{end_a.get(), end_b.get()};
    a.add_path(std::move(end_a));
    b.add_path(std::move(end_b));
    return ends;
}

bool channel_fixture::run_until(const std::function<bool()>& condition, milliseconds limit) {
    return simulation_->run_until(condition, limit);
}

void channel_fixture::run_for(milliseconds span) {
    simulation_->run_for(span);
}

} // namespace vantrel::test
