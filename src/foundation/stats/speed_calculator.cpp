#include "foundation/stats/speed_calculator.h"

#include "foundation/base/assertion.h"
#include "platform/clock.h"

#include <algorithm>
#include <numeric>

namespace zrp2p {

speed_calculator::speed_calculator(std::uint32_t bucket_count, std::chrono::milliseconds bucket_length)
    : ring_(bucket_count), bucket_length_(bucket_length) {
    if (bucket_count == 0 || bucket_length.count() <= 0)
        vantrel::throw_assertion("bucket_count > 0 && bucket_length > 0", __FILE__, __LINE__);
    newest_bucket_ = current_bucket();
}

void speed_calculator::add(std::uint32_t bytes) {
    advance();
    bytes_in(newest_bucket_) += bytes;
}

std::uint32_t speed_calculator::speed() {
    constexpr std::uint64_t milliseconds_per_second = 1000;
    advance();
    const std::uint64_t bytes = std::accumulate(ring_.begin(), ring_.end(), std::uint64_t{0});
    const std::uint64_t window = live_buckets_ * static_cast<std::uint64_t>(bucket_length_.count());
    return static_cast<std::uint32_t>(bytes * milliseconds_per_second / window);
}

std::uint64_t speed_calculator::current_bucket() const {
    return static_cast<std::uint64_t>(std::chrono::milliseconds{vantrel::platform::tick_count()} / bucket_length_);
}

void speed_calculator::advance() {
    const std::uint64_t now = current_bucket();
    if (now < newest_bucket_) {
        std::ranges::fill(ring_, 0);
        live_buckets_ = 1;
    } else {
        const auto begun = std::min<std::uint64_t>(now - newest_bucket_, ring_.size());
        for (std::uint64_t age = 0; age < begun; ++age) bytes_in(now - age) = 0;
        live_buckets_ = std::min<std::uint64_t>(live_buckets_ + begun, ring_.size());
    }
    newest_bucket_ = now;
}

} // namespace zrp2p
