// Packet channels joined in memory by a link that may lose, duplicate and reorder, for the streams over channels,
// driven by the hand-set clock.
#pragma once

#include "support/adapter_fixture.h"
#include "support/udp_network.h"
#include "transfer/channels/packet_channel.h"
#include "transfer/channels/single_path_measurable_packet_channel.h"
#include "transfer/runtime/udt_timer.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace vantrel::test {

class wire_channel;

/// Carries datagrams between wire channels, each after its drawn delay.
class channel_wire final : public timed_link {
public:
    channel_wire(std::uint64_t seed, link_conditions conditions, const manual_clock& clock);

    void send(wire_channel& to, const_bytes datagram);
    std::optional<std::chrono::milliseconds> next_due() const override;
    std::size_t deliver_due() override;
    void set_conditions(link_conditions conditions) { conditions_ = conditions; }
    /// The channel is going away: what is under way to it is dropped.
    void forget(const wire_channel& channel);
    std::uint64_t sent() const { return sent_; }

private:
    struct datagram {
        wire_channel* to;
        std::vector<std::uint8_t> bytes;
    };
    std::chrono::milliseconds draw_delay();

    const manual_clock& clock_;
    std::mt19937_64 random_;
    link_conditions conditions_;
    std::multimap<std::chrono::milliseconds, datagram> under_way_;
    std::uint64_t sent_ = 0;
};

/// One end of a path: what it sends arrives at its peer's end. It opens a little after `open`, as a relay path
/// would, and may be made to fail or to fall silent.
class wire_channel final : public packet_channel, private timer_handler {
public:
    static constexpr std::chrono::milliseconds opening_time{60};

    wire_channel(channel_wire& wire, bool passive) : wire_(wire), passive_(passive) {}
    ~wire_channel() override;

    void set_peer(wire_channel* peer) { peer_ = peer; }
    /// Fails at once with `code`.
    void fail(std::uint32_t code);
    /// Drops all that it sends and all that arrives for it from now on.
    void fall_silent() { silent_ = true; }
    bool silent() const { return silent_; }
    /// Every packet sent, by its id.
    const std::vector<packet_id>& sent_ids() const { return sent_ids_; }
    /// Sees each packet as it is sent.
    std::function<void(const udt_cmd&)> on_send;

    void open() override;
    void close() override;
    void send_raw(const_bytes datagram) override;
    void send_cmd(udt_cmd& packet) override;
    bool is_passive() const override { return passive_; }

    void receive(const_bytes datagram);

private:
    void on_timer(timer_id id) override;

    channel_wire& wire_;
    wire_channel* peer_ = nullptr;
    bool passive_;
    bool silent_ = false;
    std::vector<packet_id> sent_ids_;
};

/// Keeps measured paths over wire channels, all opened at `start`.
class wire_manager final : public multi_measurable_channel_manager {
public:
    /// A path over `inner`; the manager reports each path's events to its own handler.
    single_path_measurable_packet_channel& add_path(std::unique_ptr<wire_channel> inner);

    void start() override;
    void stop() override;
    std::size_t channel_count() const override { return paths_.size(); }
    std::size_t usable_count() const override { return get_channels().size(); }
    std::vector<measurable_packet_channel*> get_channels() const override;
    void remove_channel(measurable_packet_channel& channel) override;

    std::vector<std::unique_ptr<single_path_measurable_packet_channel>>& paths() { return paths_; }
    int starts = 0, stops = 0;

private:
    std::vector<std::unique_ptr<single_path_measurable_packet_channel>> paths_;
};

/// The clock, the framework's loop, the timer wheels and the wire, stepped together.
class channel_fixture : public adapter_fixture {
public:
    explicit channel_fixture(std::uint64_t seed = 1, link_conditions conditions = {});
    ~channel_fixture() override;

    bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    void run_for(std::chrono::milliseconds span);

    /// Two ends of a path, one in each of the managers, and gives them.
    std::pair<wire_channel*, wire_channel*> join(wire_manager& a, wire_manager& b, bool b_passive);

    channel_wire wire;

private:
    std::optional<udp_simulation> simulation_; ///< from the construction to the destruction
};

} // namespace vantrel::test
