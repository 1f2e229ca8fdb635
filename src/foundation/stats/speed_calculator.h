#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace zrp2p {

/// A byte rate over a sliding window of recent time. The window starts as one bucket and grows to its full length; it
/// starts afresh when the tick count wraps.
class speed_calculator {
public:
    static constexpr std::uint32_t default_bucket_count = 10;
    static constexpr std::chrono::milliseconds default_bucket_length{200};

    /// Both must be positive.
    explicit speed_calculator(std::uint32_t bucket_count = default_bucket_count,
                              std::chrono::milliseconds bucket_length = default_bucket_length);

    void add(std::uint32_t bytes);

    /// In bytes per second. The current bucket counts as a whole one.
    std::uint32_t speed();

private:
    std::uint64_t current_bucket() const;
    std::uint32_t& bytes_in(std::uint64_t bucket) { return ring_[bucket % ring_.size()]; }
    void advance();

    std::vector<std::uint32_t> ring_;
    std::chrono::milliseconds bucket_length_;
    std::uint64_t newest_bucket_ = 0;
    std::uint64_t live_buckets_ = 1;
};

} // namespace zrp2p
