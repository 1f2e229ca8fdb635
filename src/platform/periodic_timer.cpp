#include "platform/periodic_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vantrel::platform {
namespace {

timespec timespec_of(std::chrono::nanoseconds span) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(span);
    return {.tv_sec = static_cast<time_t>(seconds.count()), .tv_nsec = static_cast<long>((span - seconds).count())};
}

} // namespace

periodic_timer::periodic_timer(std::chrono::milliseconds period)
    : timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (!timer_) return;
    // A first expiry of zero would disarm the timer, so the first signal comes after one nanosecond.
    const itimerspec schedule{.it_interval = timespec_of(std::max(period, std::chrono::milliseconds(1))),
                              .it_value = timespec_of(std::chrono::nanoseconds(1))};
    usable_ = ::timerfd_settime(timer_.get(), 0, &schedule, nullptr) == 0;
}

void periodic_timer::acknowledge() const {
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto read = ::read(timer_.get(), &expirations, sizeof expirations);
}

} // namespace vantrel::platform
