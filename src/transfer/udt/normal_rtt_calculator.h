#pragma once

#include "transfer/udt/rtt_calculator.h"

#include <cstdint>

namespace vantrel {

/// A smoothed round trip and its variation, in whole milliseconds. The smoothed value starts from 0 rather than from
/// the first sample, so the timeout starts high and falls as samples come in.
class normal_rtt_calculator final : public rtt_calculator {
public:
    static constexpr std::chrono::milliseconds initial_rto{3000};
    static constexpr std::chrono::milliseconds first_sample_floor{30};
    static constexpr std::chrono::milliseconds rto_ceiling{15000};
    static constexpr std::uint32_t initial_backoff = 2;
    static constexpr std::uint32_t max_backoff = 1024;
    /// Time-outs in a row that are borne before the back-off grows.
    static constexpr std::uint32_t timeouts_before_backoff = 10;

    normal_rtt_calculator() { reset(); }

    void reset() override;
    void on_timeout(bool timed_out) override;
    void add_sample(std::chrono::milliseconds round_trip) override;
    std::chrono::milliseconds rto() const override { return std::chrono::milliseconds(rto_); }
    std::chrono::milliseconds timeout() const override;

    std::chrono::milliseconds smoothed() const { return std::chrono::milliseconds(smoothed_); }
    std::chrono::milliseconds variation() const { return std::chrono::milliseconds(variation_); }
    std::uint32_t backoff() const { return backoff_; }

private:
    std::int64_t smoothed_ = 0;
    std::int64_t variation_ = 0;
    std::int64_t rto_ = 0;
    std::uint32_t timeouts_ = 0;
    std::uint32_t backoff_ = initial_backoff;
    bool has_sample_ = false;
};

} // namespace vantrel
