/*
 * Steps the event loop on the test's own thread, against either real time or the manual clock.
 */
#include "support/framework_fixture.h"

#include "support/loop_stepping.h"

namespace vantrel::test {
namespace {

constexpr std::chrono::seconds ample_time{30};
/// Another thread may bring the condition about without waking the loop.
constexpr std::chrono::milliseconds recheck_interval{2};

} // namespace

bool framework_fixture::run_until(const std::function<bool()>& condition) {
    // Real time, since the manual clock stands still here and would never reach a deadline.
    const auto deadline = std::chrono::steady_clock::now() + ample_time;
    while (!condition()) {
        // The condition was tested just before, so a late success still counts.
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.poll(recheck_interval);
    }
    return true;
}

void framework_fixture::run_until_idle() {
    test::run_until_idle(loop);
}

void framework_fixture::advance(std::chrono::milliseconds span) {
    test::advance(loop, clock, span);
}

} // namespace vantrel::test
