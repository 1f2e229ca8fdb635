#include "support/manual_clock.h"
#include "transfer/udt/slow_start_cca.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t unit = 1369;

class congestion_window : public testing::Test {
public:
    congestion_window() { cca.init(unit); }

    void acknowledge(int times) {
        for (int i = 0; i < times; ++i) cca.on_event(false, false);
    }
    /// Grows the window to `units` by slow start, with the last loss long past.
    void grow_to(std::uint32_t units) {
        acknowledge(static_cast<int>(units - cca.raw_window() / unit));
        clock.advance(1s);
    }

    test::manual_clock clock{100000ms};
    slow_start_cca cca;
};

TEST_F(congestion_window, starts_at_one_unit_and_grows_one_unit_per_acknowledgement) {
    EXPECT_EQ(cca.window(), unit);
    EXPECT_EQ(cca.unit(), unit);
    acknowledge(5);
    EXPECT_EQ(cca.window(), 6 * unit);
}

TEST_F(congestion_window, stops_at_the_ceiling) {
    acknowledge(400);
    EXPECT_EQ(cca.window(), 320 * unit);
    EXPECT_EQ(cca.raw_window(), 320 * unit);
}

TEST_F(congestion_window, grows_by_a_unit_per_window_above_the_threshold) {
    grow_to(40);
    cca.on_event(true, false); // threshold and window: 35 units
    ASSERT_EQ(cca.threshold(), 40 * unit * 7 / 8);
    const std::uint32_t before = cca.raw_window();
    acknowledge(1);
    EXPECT_EQ(cca.raw_window(), before + unit * unit / before);
}

TEST_F(congestion_window, rounds_down_to_whole_units) {
    grow_to(2);
    cca.on_event(true, true); // 2 units × 3/4 = 2053 bytes
    EXPECT_EQ(cca.raw_window(), 2 * unit * 3 / 4);
    EXPECT_EQ(cca.window(), unit);
}

TEST_F(congestion_window, a_loss_below_the_floor_raises_window_and_threshold_to_sixteen_units) {
    grow_to(10);
    cca.on_event(true, false);
    EXPECT_EQ(cca.threshold(), 21904U);
    EXPECT_EQ(cca.window(), 21904U);
}

TEST_F(congestion_window, a_timeout_cuts_to_three_quarters_below_the_threshold) {
    grow_to(100);
    cca.on_event(true, true);
    EXPECT_EQ(cca.raw_window(), 100 * unit * 3 / 4);
    EXPECT_EQ(cca.threshold(), 100 * unit * 7 / 8);
}

TEST_F(congestion_window, a_timeout_at_one_unit_leaves_one_unit) {
    clock.advance(1s);
    cca.on_event(true, true);
    EXPECT_EQ(cca.window(), unit);
    EXPECT_EQ(cca.threshold(), 16 * unit);
}

TEST_F(congestion_window, losses_within_500_ms_of_the_last_change_nothing_and_postpone_the_next_cut) {
    grow_to(100);
    cca.on_event(true, false);
    const std::uint32_t after_cut = cca.raw_window();

    for (int i = 0; i < 3; ++i) {
        clock.advance(400ms);
        cca.on_event(true, false);
        EXPECT_EQ(cca.raw_window(), after_cut);
    }
    clock.advance(501ms);
    cca.on_event(true, false);
    EXPECT_LT(cca.raw_window(), after_cut);
}

TEST_F(congestion_window, a_loss_right_after_construction_waits_its_500_ms) {
    slow_start_cca fresh;
    fresh.init(unit);
    fresh.on_event(true, false);
    EXPECT_EQ(fresh.window(), unit);
}

} // namespace
} // namespace vantrel
