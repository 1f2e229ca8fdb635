#pragma once

#include "transfer/udt/congestion_control_algorithm.h"

namespace vantrel {

/// Slow start up to a threshold, then one unit per window's worth of acknowledgements, up to 320 units. A loss cuts
/// the window at most once in 500 ms, and each loss within that time postpones the next cut.
class slow_start_cca final : public congestion_control_algorithm {
public:
    static constexpr std::uint32_t loss_floor_units = 16;
    static constexpr std::uint32_t ceiling_units = 320;
    static constexpr std::uint32_t loss_quiet_ms = 500;
    /// A loss cuts the threshold to this share of the window.
    static constexpr std::uint32_t reduction_numerator = 7;
    static constexpr std::uint32_t reduction_denominator = 8;

    /// The time of the last loss is now.
    slow_start_cca();

    void init(std::uint32_t unit) override;
    void on_event(bool loss, bool timeout) override;
    std::uint32_t window() const override;
    std::uint32_t unit() const override { return timeout_floor_; }

    /// Not rounded to units.
    std::uint32_t raw_window() const { return window_; }
    std::uint32_t threshold() const { return threshold_; }

private:
    void on_ack();
    void on_loss(bool timeout);

    std::uint32_t unit_ = 0;
    std::uint32_t window_ = 0;
    std::uint32_t threshold_ = 0;
    std::uint32_t loss_floor_ = 0;
    std::uint32_t timeout_floor_ = 0;
    std::uint32_t ceiling_ = 0;
    std::uint32_t numerator_ = reduction_numerator;
    std::uint32_t denominator_ = reduction_denominator;
    std::uint32_t last_loss_tick_;
};

} // namespace vantrel
