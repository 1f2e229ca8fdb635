/*
 * Simulates a lossy link between two nodes, and the passing of time for the protocol that runs
 * over it. `send_to` decides each datagram's fate by random draws and queues what survives under
 * its arrival time; `deliver_due` hands over what the clock has reached. `udp_simulation::step`
 * moves the clock to the next event, delivers, and then ticks the timer wheels that are due. The
 * network stands in as the datagram link while it lives, and the simulation creates and destroys
 * the driven `udt_timer`. The functions at the end read packets out of raw datagrams.
 */
#include "support/udp_network.h"

#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/udt_cmd.h"
#include "transfer/wire/vexa_udp.h"

#include <algorithm>
#include <array>

namespace vantrel::test {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr int reorder_factor = 3;

} // namespace

udp_network::udp_network(std::uint64_t seed, link_conditions conditions, time_source now)
    : seed_(seed), now_(std::move(now)), random_(seed), conditions_(conditions) {
    replace_datagram_link(this);
}

udp_network::~udp_network() {
    replace_datagram_link(nullptr);
}

int udp_network::send_to(const_bytes bytes, ip_endpoint destination) {
    std::function<void(const_bytes, ip_endpoint)> observer;
    {
        const std::scoped_lock hold(guard_);
        observer = observer_;
    }
    // Called without `guard_`, so that it may call back into the network. The copy stays valid
    // even if `observe` replaces the original meanwhile.
    if (observer) observer(bytes, destination);

    const std::scoped_lock hold(guard_);
    ++counts_.sent;
    std::bernoulli_distribution lose(conditions_.loss), duplicate(conditions_.duplication),
        hold_back(conditions_.reordering);
    const bool unknown = destination != node_a && destination != node_b;
    // Blocked and unknown destinations settle it before the draw, so they take nothing from the
    // random sequence here.
    if (unknown || std::ranges::count(blocked_, destination) > 0 || lose(random_)) {
        ++counts_.lost;
        // The sender is told of success, as UDP reports no loss.
        return static_cast<int>(bytes.size());
    }
    const ip_endpoint from = other(destination);
    const milliseconds now = now_();
    milliseconds delay = draw_delay();
    if (hold_back(random_)) {
        ++counts_.reordered;
        // With a delay of 20 ms this adds 1 to 61 ms, so that a datagram sent later can overtake.
        delay += std::uniform_int_distribution<milliseconds::rep>(1, reorder_factor * conditions_.delay.count() +
                                                                         1)(random_) *
                 1ms;
    }
    schedule(from, bytes, now + delay);
    if (duplicate(random_)) {
        ++counts_.duplicated;
        // The copy draws its own delay and can arrive before the first.
        schedule(from, bytes, now + draw_delay());
    }
    return static_cast<int>(bytes.size());
}

milliseconds udp_network::draw_delay() {
    const milliseconds::rep jitter = conditions_.jitter.count();
    const milliseconds::rep drawn =
        conditions_.delay.count() + std::uniform_int_distribution<milliseconds::rep>(-jitter, jitter)(random_);
    // With a delay of 2 and a jitter of 5 the draw runs from -3 to 7. At least 1 ms keeps a reply
    // from falling due at the instant of its cause, which could hold `deliver_due` in its loop
    // while time stands still.
    return milliseconds(std::max<milliseconds::rep>(drawn, 1));
}

void udp_network::schedule(ip_endpoint from, const_bytes bytes, milliseconds at) {
    under_way_.emplace(at, datagram{from, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

// Each datagram is taken out before it is handed over: what its receiver sends meanwhile joins the queue.
std::size_t udp_network::deliver_due() {
    std::size_t delivered = 0;
    for (;;) {
        datagram next;
        {
            const std::scoped_lock hold(guard_);
            if (under_way_.empty() || under_way_.begin()->first > now_()) break;
            next = std::move(under_way_.begin()->second);
            under_way_.erase(under_way_.begin());
            ++counts_.delivered;
        }
        // The lock is released by now, since a receiver that answers enters `send_to`, which takes
        // it again.
        deliver_datagram(next.bytes, next.from);
        ++delivered;
    }
    return delivered;
}

std::optional<milliseconds> udp_network::next_due() const {
    const std::scoped_lock hold(guard_);
    if (under_way_.empty()) return std::nullopt;
    return under_way_.begin()->first;
}

void udp_network::set_conditions(link_conditions conditions) {
    const std::scoped_lock hold(guard_);
    conditions_ = conditions;
}

void udp_network::block(ip_endpoint node, bool blocked) {
    const std::scoped_lock hold(guard_);
    // Removing first keeps one entry per node, so one unblocking undoes repeated blockings. What
    // is already under way still arrives.
    std::erase(blocked_, node);
    if (blocked) blocked_.push_back(node);
}

void udp_network::observe(std::function<void(const_bytes, ip_endpoint)> observer) {
    const std::scoped_lock hold(guard_);
    observer_ = std::move(observer);
}

udp_network::counts udp_network::totals() const {
    const std::scoped_lock hold(guard_);
    return counts_;
}

// The clock and the network are held by reference and must outlive this. Intervals are raised to
// at least 1 ms: with 0, `step` would tick again and again without moving the clock.
udp_simulation::udp_simulation(manual_clock& clock, timed_link& network, std::function<void()> after_step)
    : clock_(clock),
      network_(network),
      after_step_(std::move(after_step)),
      fast_interval_(std::max(transfer_settings::current().fast_timer_interval, 1ms)),
      slow_interval_(std::max(transfer_settings::current().slow_timer_interval, 1ms)),
      next_fast_(clock.uptime() + fast_interval_),
      next_slow_(clock.uptime() + slow_interval_) {
    udt_timer::create_driven();
}

udp_simulation::~udp_simulation() {
    udt_timer::destroy();
}

void udp_simulation::run_for(milliseconds span) {
    const milliseconds end = clock_.uptime() + span;
    while (clock_.uptime() < end) step(end);
}

bool udp_simulation::run_until(const std::function<bool()>& condition, milliseconds limit) {
    const milliseconds end = clock_.uptime() + limit;
    while (!condition()) {
        if (clock_.uptime() >= end) return false;
        step(end);
    }
    return true;
}

// To the next of: a datagram due, a tick of either wheel, the end. All that is due at that time happens then. A
// clock that was moved by hand meanwhile takes the wheels along without a burst of ticks.
void udp_simulation::step(milliseconds until) {
    // A tick due exactly now is kept and only a missed one is moved: at 500 with an interval of
    // 10, a tick set for 110 goes to 510.
    if (next_fast_ < clock_.uptime()) next_fast_ = clock_.uptime() + fast_interval_;
    if (next_slow_ < clock_.uptime()) next_slow_ = clock_.uptime() + slow_interval_;
    milliseconds at = std::min({until, next_fast_, next_slow_});
    // An overdue datagram counts as due now, so that it cannot turn the clock back.
    if (const auto due = network_.next_due()) at = std::min(at, std::max(*due, clock_.uptime()));
    clock_.advance(at - clock_.uptime());
    network_.deliver_due();
    if (at == next_fast_) {
        udt_timer::tick(udt_timer::wheel::fast);
        next_fast_ += fast_interval_;
    }
    if (at == next_slow_) {
        udt_timer::tick(udt_timer::wheel::slow);
        next_slow_ += slow_interval_;
    }
    if (after_step_) after_step_();
}

std::optional<udt_packet_view> view_udt_packet(const_bytes datagram) {
    constexpr std::size_t channel_size = udp_socket::channel_size;
    constexpr std::size_t body = channel_size + udt_cmd::header_size;
    const auto view = [](const_bytes framed) -> std::optional<udt_packet_view> {
        if (framed.size() < body) return std::nullopt;
        // The version's low byte comes first: 34 12 reads as 0x1234.
        const auto version = static_cast<std::uint16_t>(framed[channel_size] | framed[channel_size + 1] << 8);
        if (version < udt_cmd::first_version || version > udt_cmd::last_version) return std::nullopt;
        return udt_packet_view{framed[channel_size + 2], framed.size() > body ? framed[body] : std::uint8_t{0}};
    };
    std::array<std::uint8_t, 4320> room;
    // A plain datagram may begin like a scrambled one.
    if (auto scrambled = view(vexa_udp::decode(datagram, room).datagram)) return scrambled;
    return view(datagram);
}

std::optional<const_bytes> udt_packet_bytes(const_bytes datagram, std::span<std::uint8_t> room) {
    const const_bytes framed = vexa_udp::decode(datagram, room).datagram;
    if (framed.size() < udp_socket::channel_size) return std::nullopt;
    // The result is a view that may lie in `room`, so it must not be used once `room` is gone or
    // filled again.
    return framed.subspan(udp_socket::channel_size);
}

} // namespace vantrel::test
