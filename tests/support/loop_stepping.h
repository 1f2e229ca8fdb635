// Drives the stand-in framework's loop by the hand-set clock: what is ready runs at once, and time moves from one
// timer's deadline to the next, so that each timer fires at its own time and a long wait costs nothing.
#pragma once

#include "host/framework/event_loop.h"
#include "support/manual_clock.h"

#include <algorithm>
#include <chrono>

namespace vantrel::test {

/// Runs all that is ready and all that it sets off, but waits for nothing.
inline void run_until_idle(host::event_loop& loop) {
    while (loop.poll()) {
    }
}

/// Moves `clock` on by `span`, stopping at every deadline of the loop's timers on the way.
inline void advance(host::event_loop& loop, manual_clock& clock, std::chrono::milliseconds span) {
    using std::chrono::milliseconds;
    const milliseconds end = clock.uptime() + span;
    run_until_idle(loop);
    while (clock.uptime() < end) {
        const milliseconds left = end - clock.uptime();
        const milliseconds to_timer = std::chrono::ceil<milliseconds>(loop.time_to_next_timer().value_or(left));
        clock.advance(std::min(left, std::max(to_timer, milliseconds{1})));
        run_until_idle(loop);
    }
}

} // namespace vantrel::test
