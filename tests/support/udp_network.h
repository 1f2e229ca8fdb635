// Two simulated nodes of one process, joined by a link in memory in place of the shared UDP port.
#pragma once

#include "support/manual_clock.h"
#include "transfer/runtime/udp_socket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace vantrel::test {

/// What the link does to a datagram, each drawn by itself.
struct link_conditions {
    double loss = 0;
    double duplication = 0;
    /// A datagram so chosen is held back by up to three times the delay, and overtaken.
    double reordering = 0;
    std::chrono::milliseconds delay{10};
    /// Each datagram's delay varies by up to this much either way.
    std::chrono::milliseconds jitter{0};
};

/// Datagrams under way, each due at a time of the hand-set clock: what a `udp_simulation` steps.
class timed_link {
public:
    /// Hands over, in order of their times, the datagrams that are due, and gives their number.
    virtual std::size_t deliver_due() = 0;
    virtual std::optional<std::chrono::milliseconds> next_due() const = 0;

protected:
    ~timed_link() = default;
};

/// The component sends through it as through its socket. Whatever goes to one node arrives from the other, by the
/// link's time, when `deliver_due` is called. Sends may come from any thread.
class udp_network final : public datagram_link, public timed_link {
public:
    static constexpr ip_endpoint node_a{{{127, 0, 0, 2}}, 5601};
    static constexpr ip_endpoint node_b{{{127, 0, 0, 3}}, 5602};
    static constexpr ip_endpoint other(ip_endpoint node) { return node == node_a ? node_b : node_a; }

    using time_source = std::function<std::chrono::milliseconds()>;

    /// Installs itself as the shared port's link.
    udp_network(std::uint64_t seed, link_conditions conditions, time_source now);
    ~udp_network();
    udp_network(const udp_network&) = delete;
    udp_network& operator=(const udp_network&) = delete;

    int send_to(const_bytes datagram, ip_endpoint destination) override;

    std::size_t deliver_due() override;
    std::optional<std::chrono::milliseconds> next_due() const override;

    void set_conditions(link_conditions conditions);
    /// Datagrams towards `node` are lost until it is unblocked; those under way still arrive.
    void block(ip_endpoint node, bool blocked = true);
    /// Sees each datagram as it is sent, before the link has done anything to it. Called without the link's lock.
    void observe(std::function<void(const_bytes datagram, ip_endpoint destination)> observer);

    struct counts {
        std::uint64_t sent = 0, lost = 0, duplicated = 0, reordered = 0, delivered = 0;
    };
    counts totals() const;
    std::uint64_t seed() const { return seed_; }

private:
    struct datagram {
        ip_endpoint from;
        std::vector<std::uint8_t> bytes;
    };
    void schedule(ip_endpoint from, const_bytes bytes, std::chrono::milliseconds at);
    std::chrono::milliseconds draw_delay();

    std::uint64_t seed_;
    time_source now_;
    mutable std::mutex guard_;
    std::mt19937_64 random_;
    link_conditions conditions_;
    std::vector<ip_endpoint> blocked_;
    std::multimap<std::chrono::milliseconds, datagram> under_way_; ///< equal times keep the order of sending
    counts counts_;
    std::function<void(const_bytes, ip_endpoint)> observer_;
};

/// Moves a hand-set clock from event to event, delivering datagrams and ticking the reliable-UDP timer wheels in
/// step with it, so that minutes of protocol time pass in moments. Creates the driven timer and destroys it.
class udp_simulation {
public:
    /// `after_step` runs after each step, with the clock at the step's time: the framework's loop, say.
    udp_simulation(manual_clock& clock, timed_link& network, std::function<void()> after_step = {});
    ~udp_simulation();
    udp_simulation(const udp_simulation&) = delete;
    udp_simulation& operator=(const udp_simulation&) = delete;

    void run_for(std::chrono::milliseconds span);
    /// False when the condition has not come about within `limit` of simulated time.
    bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

private:
    void step(std::chrono::milliseconds until);

    manual_clock& clock_;
    timed_link& network_;
    std::function<void()> after_step_;
    std::chrono::milliseconds fast_interval_, slow_interval_;
    std::chrono::milliseconds next_fast_, next_slow_;
};

/// The id of a reliable-UDP packet in a datagram of channel 8080, and the byte behind its header (a syn's flag).
struct udt_packet_view {
    std::uint8_t id = 0;
    std::uint8_t first_body_byte = 0;
};
std::optional<udt_packet_view> view_udt_packet(const_bytes datagram);
/// The packet behind the channel number, unscrambled into `room` if need be.
std::optional<const_bytes> udt_packet_bytes(const_bytes datagram, std::span<std::uint8_t> room);

} // namespace vantrel::test
