#pragma once

#include <chrono>

namespace vantrel {

/// Estimates the round trip of a path, and how long to wait before resending on it.
class rtt_calculator {
public:
    rtt_calculator() = default;
    rtt_calculator(const rtt_calculator&) = delete;
    rtt_calculator& operator=(const rtt_calculator&) = delete;
    virtual ~rtt_calculator() = default;

    /// Forgets the samples; the back-off stays.
    virtual void reset() = 0;
    /// True: a resend went out for want of an acknowledgement. False: a fresh packet was acknowledged.
    virtual void on_timeout(bool timed_out) = 0;
    virtual void add_sample(std::chrono::milliseconds round_trip) = 0;
    /// The retransmission timeout.
    virtual std::chrono::milliseconds rto() const = 0;
    /// The retransmission timeout times the back-off.
    virtual std::chrono::milliseconds timeout() const = 0;
};

} // namespace vantrel
