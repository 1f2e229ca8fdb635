#include "support/framework_fixture.h"

#include <algorithm>

namespace vantrel::test {
namespace {

constexpr std::chrono::seconds ample_time{30};
/// Another thread may bring the condition about without waking the loop.
constexpr std::chrono::milliseconds recheck_interval{2};

} // namespace

bool framework_fixture::run_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + ample_time;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.poll(recheck_interval);
    }
    return true;
}

void framework_fixture::run_until_idle() {
    while (loop.poll()) {
    }
}

void framework_fixture::advance(std::chrono::milliseconds span) {
    const auto end = clock.uptime() + span;
    run_until_idle();
    while (clock.uptime() < end) {
        const auto left = end - clock.uptime();
        const auto to_timer = std::chrono::ceil<std::chrono::milliseconds>(loop.time_to_next_timer().value_or(left));
        clock.advance(std::min(left, to_timer));
        run_until_idle();
    }
}

} // namespace vantrel::test
