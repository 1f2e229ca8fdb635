#include "foundation/base/assertion.h"
#include "foundation/stats/speed_calculator.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace zrp2p {
namespace {

using namespace std::chrono_literals;

struct step {
    std::chrono::milliseconds wait;
    std::uint32_t bytes, speed;
};

void expect_speeds(std::chrono::milliseconds start, std::initializer_list<step> steps) {
    vantrel::test::manual_clock clock{start};
    speed_calculator meter;
    for (const step& next : steps) {
        clock.advance(next.wait);
        if (next.bytes > 0) meter.add(next.bytes);
        EXPECT_EQ(meter.speed(), next.speed) << "at " << clock.uptime().count() << " ms";
    }
}

TEST(speed_calculator, averages_over_a_window_that_grows_to_two_seconds_and_then_slides) {
    for (const auto start : {0ms, 1'000'600ms})
        expect_speeds(start, {
                                 {0ms, 1000, 5000},
                                 {199ms, 1000, 10000},
                                 {1ms, 400, 6000},
                                 {1799ms, 0, 1200},
                                 {1ms, 0, 200}, // the first bucket has left
                                 {200ms, 0, 0},
                                 {0ms, 1000, 500},
                                 {3s, 0, 0},
                             });
}

TEST(speed_calculator, sums_more_than_32_bits) {
    expect_speeds(0ms, {{1800ms, 4'000'000'000, 2'000'000'000}, {200ms, 4'000'000'000, 4'000'000'000}});
}

TEST(speed_calculator, starts_afresh_when_the_tick_count_wraps) {
    constexpr std::chrono::milliseconds wrap{1LL << 32};
    expect_speeds(wrap - 5s, {{4999ms, 8000, 4000}, {1ms, 1000, 5000}, {200ms, 0, 2500}, {2s, 0, 0}});
}

TEST(speed_calculator, asserts_on_an_empty_window) {
    EXPECT_THROW(speed_calculator(0, 200ms), vantrel::assertion_failure);
    EXPECT_THROW(speed_calculator(10, 0ms), vantrel::assertion_failure);
}

} // namespace
} // namespace zrp2p
