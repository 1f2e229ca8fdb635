#include "platform/clock.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(clock, the_tick_count_wraps_while_the_calendar_goes_on) {
    test::manual_clock clock(0xFFFFFF00ms);
    const auto before = calendar_time();
    EXPECT_EQ(tick_count(), 0xFFFFFF00U);

    clock.advance(2s);
    EXPECT_EQ(tick_count(), 2000U - 0x100);
    EXPECT_EQ(calendar_time() - before, 2s);
}

} // namespace
} // namespace vantrel::platform
