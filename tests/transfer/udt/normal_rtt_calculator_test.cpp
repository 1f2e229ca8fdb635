#include "transfer/udt/normal_rtt_calculator.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(normal_rtt_calculator, starts_with_a_timeout_of_three_seconds_and_a_back_off_of_two) {
    const normal_rtt_calculator rtt;
    EXPECT_EQ(rtt.rto(), 3000ms);
    EXPECT_EQ(rtt.timeout(), 6000ms);
}

TEST(normal_rtt_calculator, the_first_sample_sets_the_timeout_with_a_floor_of_30_ms) {
    struct case_t {
        std::chrono::milliseconds sample, rto;
    };
    for (const auto& [sample, rto] : {case_t{0ms, 30ms}, {10ms, 30ms}, {500ms, 500ms}}) {
        normal_rtt_calculator rtt;
        rtt.add_sample(sample);
        EXPECT_EQ(rtt.rto(), rto) << sample.count();
        EXPECT_EQ(rtt.smoothed(), 0ms);
    }
    normal_rtt_calculator rtt;
    rtt.add_sample(0ms);
    EXPECT_EQ(rtt.variation(), 1ms) << "0 counts as 1 ms";
}

TEST(normal_rtt_calculator, later_samples_smooth_from_zero) {
    normal_rtt_calculator rtt;
    rtt.add_sample(100ms);
    rtt.add_sample(100ms);
    EXPECT_EQ(rtt.smoothed(), 12ms);
    EXPECT_EQ(rtt.variation(), 100ms);
    EXPECT_EQ(rtt.rto(), 412ms);
}

TEST(normal_rtt_calculator, differences_round_toward_zero_and_the_timeout_has_no_floor_after_the_first) {
    normal_rtt_calculator rtt;
    rtt.add_sample(100ms);
    for (int i = 0; i < 200; ++i) rtt.add_sample(1ms);
    // Smoothing stops where the difference is less than 8, and the variation where it is less than 4.
    EXPECT_EQ(rtt.smoothed(), 0ms);
    EXPECT_LT(rtt.rto(), 30ms);
}

TEST(normal_rtt_calculator, the_timeout_is_capped_at_15_seconds) {
    normal_rtt_calculator rtt;
    rtt.add_sample(100ms);
    rtt.add_sample(60000ms);
    EXPECT_EQ(rtt.rto(), 15000ms);
    rtt.add_sample(std::chrono::milliseconds(0xFFFFFFFFLL));
    EXPECT_EQ(rtt.rto(), 15000ms);
}

TEST(normal_rtt_calculator, the_back_off_doubles_after_ten_timeouts_in_a_row_up_to_1024) {
    normal_rtt_calculator rtt;
    for (int i = 0; i < 10; ++i) rtt.on_timeout(true);
    EXPECT_EQ(rtt.backoff(), 2U);
    rtt.on_timeout(true);
    EXPECT_EQ(rtt.backoff(), 4U);
    EXPECT_EQ(rtt.timeout(), 12000ms);
    for (int i = 0; i < 20; ++i) rtt.on_timeout(true);
    EXPECT_EQ(rtt.backoff(), 1024U);

    rtt.reset();
    EXPECT_EQ(rtt.backoff(), 1024U) << "reset keeps the back-off";
    rtt.on_timeout(false);
    EXPECT_EQ(rtt.backoff(), 2U);
    rtt.on_timeout(true);
    EXPECT_EQ(rtt.backoff(), 2U) << "the count starts again";
}

} // namespace
} // namespace vantrel
