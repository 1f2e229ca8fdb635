// One path to a peer that times the data packets sent on it, pings the peer to learn its round trip, and fails when
// the peer stops answering.
#pragma once

#include "transfer/channels/packet_channel.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/udt/normal_rtt_calculator.h"
#include "transfer/udt/slow_start_cca.h"
#include "traversal/direct/result_code.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

namespace vantrel {

struct ping_command;

/// Owns its inner channel, the path, and hears its events in its user's place.
class single_path_measurable_packet_channel final : public measurable_packet_channel,
                                                    private timer_handler,
                                                    private packet_channel_event_handler {
public:
    static constexpr std::chrono::milliseconds ping_interval{3000};
    /// Without a sign of life for this long, the path fails.
    static constexpr std::chrono::seconds silence_limit{21};
    /// The round trip counted for a ping that went unanswered.
    static constexpr std::chrono::milliseconds lost_ping_sample{3000};
    static constexpr std::chrono::milliseconds loss_margin{300};
    /// The payload of a full packet on the path: 1400-byte datagrams less 31 bytes of overhead.
    static constexpr std::uint32_t unit = 1369;
    static constexpr auto silence_code = static_cast<std::uint32_t>(udt_result::connection_lost);

    /// Takes the state of `inner`, which must not be null.
    single_path_measurable_packet_channel(std::unique_ptr<packet_channel> inner, packet_channel_event_handler* handler);
    /// Closes.
    ~single_path_measurable_packet_channel() override;

    void open() override;
    void close() override;
    void send_raw(const_bytes datagram) override;
    void send_cmd(udt_cmd& packet) override;
    bool is_passive() const override;

    void send_measured(seq32 key, udt_cmd& packet, std::uint32_t value) override;
    std::uint32_t rto() const override;
    std::uint32_t window() const override;
    std::vector<seq32> check_lost() override;
    void report_loss(seq32 key) override;
    void report_acks(seq32 cumulative, std::span<const seq32> keys) override;

    packet_channel& inner() const { return *inner_; }
    std::size_t measured_count() const { return measured_.size(); }
    std::size_t pings_in_flight() const { return pings_.size(); }

private:
    struct measured_send {
        std::uint32_t send_tick;
        std::uint32_t value;
    };

    void on_ready(packet_channel& channel) override;
    void on_state_change(std::uint32_t code, packet_channel& channel) override;
    void on_packet(const udt_cmd& packet, packet_channel& channel) override;
    void on_timer(timer_id id) override;

    void on_ping(const ping_command& ping);
    void send_ping();
    /// The age after which a measured send or a ping counts as lost, in milliseconds.
    std::uint32_t loss_age() const;

    std::unique_ptr<packet_channel> inner_;
    normal_rtt_calculator rtt_;
    slow_start_cca congestion_;
    std::multimap<std::uint32_t, measured_send> measured_; ///< by the key's value
    std::map<std::uint32_t, std::uint32_t> pings_;         ///< sequence to send tick
    std::uint32_t last_ping_sequence_ = 0;
    std::uint32_t ping_user_data_;
    std::chrono::sys_seconds last_sign_of_life_{};
};

} // namespace vantrel
