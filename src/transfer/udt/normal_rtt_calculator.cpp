#include "transfer/udt/normal_rtt_calculator.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vantrel {

void normal_rtt_calculator::reset() {
    smoothed_ = 0;
    variation_ = initial_rto.count();
    rto_ = initial_rto.count();
    has_sample_ = false;
}

void normal_rtt_calculator::on_timeout(bool timed_out) {
    if (!timed_out) {
        timeouts_ = 0;
        backoff_ = initial_backoff;
        return;
    }
    if (++timeouts_ > timeouts_before_backoff) backoff_ = std::min(backoff_ * 2, max_backoff);
}

// Divisions round toward zero, as the integer arithmetic of the estimator always has.
void normal_rtt_calculator::add_sample(std::chrono::milliseconds round_trip) {
    constexpr std::int64_t smoothing = 8;
    constexpr std::int64_t variation_smoothing = 4;
    constexpr std::int64_t variation_weight = 4;

    const std::int64_t sample = std::clamp<std::int64_t>(round_trip.count(), 1, INT32_MAX);
    if (!std::exchange(has_sample_, true)) {
        variation_ = sample;
        rto_ = std::max(sample, first_sample_floor.count());
        return;
    }
    const std::int64_t difference = sample - smoothed_;
    smoothed_ += difference / smoothing;
    variation_ += (std::abs(difference) - variation_) / variation_smoothing;
    rto_ = std::min(smoothed_ + variation_weight * variation_, rto_ceiling.count());
}

std::chrono::milliseconds normal_rtt_calculator::timeout() const {
    return std::chrono::milliseconds(rto_ * backoff_);
}

} // namespace vantrel
