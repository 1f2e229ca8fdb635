// A channel to one peer over several measured paths, which a manager finds and keeps. Each packet goes on the path
// that a policy chooses.
#pragma once

#include "transfer/channels/packet_channel.h"
#include "transfer/runtime/udt_timer.h"
#include "traversal/direct/result_code.h"

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace vantrel {

/// The smallest `rto` first and, among equal ones, the largest `window`; null when no channel is usable.
measurable_packet_channel* choose_fastest_path(const multi_measurable_channel_manager& manager);
/// The largest `window` first and, among equal ones, the smallest `rto`; null when no channel is usable.
measurable_packet_channel* choose_widest_path(const multi_measurable_channel_manager& manager);

/// Open once the first path has opened, and failed once the last usable path has failed.
class multi_path_packet_channel final : public packet_channel,
                                        private packet_channel_event_handler,
                                        private timer_handler {
public:
    /// The time that the manager has to open a first path.
    static constexpr std::chrono::milliseconds open_limit{16000};
    static constexpr auto no_path_code = static_cast<std::uint32_t>(udt_result::path_failed);

    /// `passive` for the answering side of a relayed connection. `manager` must not be null.
    multi_path_packet_channel(bool passive, std::unique_ptr<multi_measurable_channel_manager> manager,
                              packet_channel_event_handler* handler);
    /// Closes.
    ~multi_path_packet_channel() override;

    void open() override;
    void close() override;
    /// Nothing is sent while no path is usable.
    void send_raw(const_bytes datagram) override;
    void send_cmd(udt_cmd& packet) override;
    bool is_passive() const override { return passive_; }

    multi_measurable_channel_manager& manager() const { return *manager_; }
    /// The path that packets go on now, by the smallest `rto`; null when none is usable.
    measurable_packet_channel* chosen_path() const { return choose_fastest_path(*manager_); }

private:
    void on_ready(packet_channel& channel) override;
    void on_state_change(std::uint32_t code, packet_channel& channel) override;
    void on_packet(const udt_cmd& packet, packet_channel& channel) override;
    void on_timer(timer_id id) override;

    std::unique_ptr<multi_measurable_channel_manager> manager_;
    bool passive_;
};

/// Measures a multi-path channel by its paths: their windows add up, and the slowest one sets the timeout.
class multi_path_measurable_packet_channel final : public measurable_packet_channel,
                                                   private packet_channel_event_handler {
public:
    /// `inner` must not be null.
    explicit multi_path_measurable_packet_channel(std::unique_ptr<multi_path_packet_channel> inner,
                                                  packet_channel_event_handler* handler = nullptr);
    /// Closes.
    ~multi_path_measurable_packet_channel() override;

    void open() override;
    void close() override;
    void send_raw(const_bytes datagram) override;
    void send_cmd(udt_cmd& packet) override;
    bool is_passive() const override;

    /// With no usable path, the key is kept and comes back as lost from the next `check_lost`.
    void send_measured(seq32 key, udt_cmd& packet, std::uint32_t value) override;
    /// The largest of the usable paths, 0 when none is.
    std::uint32_t rto() const override;
    /// The sum of the usable paths, 0 unless open.
    std::uint32_t window() const override;
    /// The usable paths' losses, what was sent on paths that are no longer usable, and what found no path.
    std::vector<seq32> check_lost() override;
    void report_loss(seq32 key) override;
    void report_acks(seq32 cumulative, std::span<const seq32> keys) override;

    multi_path_packet_channel& inner() const { return *inner_; }

private:
    void on_ready(packet_channel& channel) override;
    void on_state_change(std::uint32_t code, packet_channel& channel) override;
    void on_packet(const udt_cmd& packet, packet_channel& channel) override;

    void forget(auto&& acknowledged);

    std::unique_ptr<multi_path_packet_channel> inner_;
    /// The paths that data went on, by serial, with the keys sent on each that it has not yet acknowledged or found
    /// lost.
    std::map<std::uint64_t, std::vector<seq32>> sent_on_;
    /// Keys that went on no path: they are lost at the next check.
    std::vector<seq32> stranded_;
};

} // namespace vantrel
