#include "transfer/udt/packet_arrivals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

using arrival = packet_arrivals::arrival;

constexpr std::uint32_t near_wrap = 0xFFFFFFF0;

struct classify_case {
    const char* name;
    std::uint32_t first;
    std::uint32_t run;                  ///< packets that arrived in a row from `first` on
    std::vector<std::uint32_t> early{}; ///< and beyond a gap
    std::uint32_t probe{};
    arrival expected{};
};

class packet_arrivals_classify : public testing::TestWithParam<classify_case> {};

TEST_P(packet_arrivals_classify, places_a_packet_against_the_first_one_missing) {
    const classify_case& test = GetParam();
    packet_arrivals arrivals(test.first);
    for (std::uint32_t offset = 0; offset < test.run; ++offset) arrivals.arrive(test.first + offset);
    for (const std::uint32_t number : test.early) arrivals.arrive(number);
    arrivals.release([](udt_recv_buff_item&&) {});
    EXPECT_EQ(arrivals.classify(test.probe), test.expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, packet_arrivals_classify,
    testing::Values(classify_case{"first_missing_is_next", 0, 0, {}, 0, arrival::next},
                    classify_case{"one_beyond_is_early", 0, 0, {}, 1, arrival::early},
                    classify_case{"499_beyond_is_early", 0, 0, {}, 499, arrival::early},
                    classify_case{"500_beyond_is_too_far", 0, 0, {}, 500, arrival::too_far},
                    classify_case{"an_early_one_again_is_repeated", 0, 0, {3}, 3, arrival::repeated},
                    classify_case{"a_delivered_one_is_repeated", 0, 3, {}, 1, arrival::repeated},
                    classify_case{"next_after_a_run", 0, 3, {}, 3, arrival::next},
                    classify_case{"the_window_moves_with_the_first_missing", 0, 3, {}, 502, arrival::early},
                    classify_case{"early_across_the_wrap", near_wrap, 0, {}, 5, arrival::early},
                    classify_case{"behind_across_the_wrap", 2, 0, {}, near_wrap, arrival::repeated},
                    classify_case{"too_far_across_the_wrap", near_wrap, 0, {}, 500, arrival::too_far},
                    classify_case{"next_across_the_wrap", near_wrap, 16, {}, 0, arrival::next},
                    classify_case{"delivered_across_the_wrap", near_wrap, 18, {}, near_wrap + 3, arrival::repeated}),
    [](const testing::TestParamInfo<classify_case>& param) { return std::string(param.param.name); });

udt_recv_buff_item payload(std::uint32_t number) {
    const std::string text = "p" + std::to_string(number);
    return {seq32(number), bytes_of(text), number};
}

std::vector<std::uint32_t> released_numbers(packet_arrivals& arrivals) {
    std::vector<std::uint32_t> numbers;
    arrivals.release([&](udt_recv_buff_item&& held) { numbers.push_back(held.packet_sequence()); });
    return numbers;
}

TEST(packet_arrivals, holds_early_payloads_until_the_gap_closes_and_releases_them_in_order) {
    packet_arrivals arrivals(0xFFFFFFFE);
    for (const std::uint32_t number : {1U, 0xFFFFFFFFU, 2U}) arrivals.arrive(number, payload(number));
    EXPECT_TRUE(released_numbers(arrivals).empty());

    arrivals.arrive(0xFFFFFFFE, payload(0xFFFFFFFE));
    EXPECT_EQ(released_numbers(arrivals), (std::vector<std::uint32_t>{0xFFFFFFFE, 0xFFFFFFFF}));
    EXPECT_EQ(arrivals.first_missing(), 0U);

    arrivals.arrive(0); // arrived, but without a payload to hold
    EXPECT_EQ(released_numbers(arrivals), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(arrivals.first_missing(), 3U);
}

TEST(packet_arrivals, keeps_the_first_copy_and_ignores_what_lies_too_far) {
    packet_arrivals arrivals;
    arrivals.arrive(2, payload(2));
    arrivals.arrive(2, udt_recv_buff_item(seq32(99), bytes_of("other"), 2));
    arrivals.arrive(600, payload(600));
    arrivals.arrive(0);
    arrivals.arrive(1);
    std::vector<std::string> texts;
    arrivals.release([&](udt_recv_buff_item&& held) { texts.emplace_back(text_of(held.unread())); });
    EXPECT_EQ(texts, std::vector<std::string>{"p2"});
    EXPECT_EQ(arrivals.first_missing(), 3U);
    EXPECT_EQ(arrivals.classify(502), arrival::early);
    EXPECT_EQ(arrivals.classify(503), arrival::too_far);
}

} // namespace
} // namespace vantrel
