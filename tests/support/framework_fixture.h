#pragma once

#include "host/framework/event_loop.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace vantrel::test {

/// The real framework, with the test's thread as its thread and with timers that follow `clock`.
class framework_fixture : public testing::Test {
public:
    /// Runs the loop while the clock stands still. False when the condition has not come about in ample real time.
    [[nodiscard]] bool run_until(const std::function<bool()>& condition);
    /// Runs all that is ready and all that it sets off, but waits for nothing.
    void run_until_idle();
    /// Moves the clock from deadline to deadline, so that each timer fires at its own time.
    void advance(std::chrono::milliseconds span);

    manual_clock clock;
    host::event_loop loop{[this] { return clock.uptime(); }};
};

} // namespace vantrel::test
