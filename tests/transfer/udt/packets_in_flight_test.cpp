#include "transfer/udt/packets_in_flight.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t header_room = 23;

void send(packets_in_flight& flight, std::uint32_t sequence, std::uint32_t tick) {
    udt_send_buff_item& item = flight.add(seq32(sequence));
    item.append(bytes_of("payload"));
    item.last_send_tick = tick;
}

std::vector<std::uint32_t> resend(packets_in_flight& flight, std::uint32_t now, std::chrono::milliseconds timeout) {
    std::vector<std::uint32_t> resent;
    flight.resend_overdue(now, timeout, [&](const udt_send_buff_item& item) {
        EXPECT_EQ(item.last_send_tick, now);
        EXPECT_EQ(item.mark, udt_send_buff_item::resend_mark::by_timer);
        resent.push_back(item.sequence.value);
    });
    return resent;
}

TEST(packets_in_flight, leaves_room_for_the_header_and_finds_items_by_sequence) {
    packets_in_flight flight(header_room);
    EXPECT_EQ(flight.payload_capacity(), 1377U);
    send(flight, 5, 100);
    send(flight, 6, 110);
    EXPECT_EQ(flight.size(), 2U);

    const auto released = flight.release(seq32(6));
    ASSERT_TRUE(released);
    EXPECT_FALSE(released->resent);
    EXPECT_EQ(released->last_send_tick, 110U);
    EXPECT_FALSE(flight.release(seq32(6)));
    EXPECT_FALSE(flight.release(seq32(7)));
    EXPECT_EQ(flight.size(), 1U);

    // A reused item comes back cleared.
    udt_send_buff_item& reused = flight.add(seq32(8));
    EXPECT_EQ(reused.length(), 0U);
    EXPECT_EQ(reused.sequence, seq32(8));
}

TEST(packets_in_flight, resends_the_overdue_in_the_order_of_their_last_sending) {
    packets_in_flight flight(header_room);
    send(flight, 1, 0);
    send(flight, 2, 50);
    send(flight, 3, 400);

    EXPECT_TRUE(resend(flight, 300, 300ms).empty()); // the oldest is exactly 300 ms old, not more
    EXPECT_EQ(resend(flight, 460, 300ms), (std::vector<std::uint32_t>{1, 2}));
    // Resent items are now the youngest, behind 3.
    EXPECT_EQ(resend(flight, 1100, 300ms), (std::vector<std::uint32_t>{3, 1, 2}));

    const auto released = flight.release(seq32(1));
    ASSERT_TRUE(released);
    EXPECT_TRUE(released->resent);
}

TEST(packets_in_flight, measures_age_across_the_wrap_of_the_tick_count) {
    packets_in_flight flight(header_room);
    send(flight, 1, 0xFFFFFF00);
    EXPECT_TRUE(resend(flight, 0x10, 300ms).empty());
    EXPECT_EQ(resend(flight, 0x100, 300ms), std::vector<std::uint32_t>{1});
}

} // namespace
} // namespace vantrel
