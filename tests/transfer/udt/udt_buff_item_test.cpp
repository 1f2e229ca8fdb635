/*
 * Checks the buffers that carry one datagram's payload on the way out and on the way in, and the
 * pool that recycles the outgoing ones. Appends fill a send item behind room kept free at its
 * front for headers, and the pool moves such items to and from a caller's list, where an iterator
 * names the item to give back. A receive item hands out its bytes over several reads and remembers
 * how far they got.
 */
#include "transfer/udt/udt_recv_buff_item.h"
#include "transfer/udt/udt_send_buff_item.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

constexpr std::uint32_t header_room = 31;
constexpr std::uint32_t capacity = 1400;

std::string text(const_bytes bytes) {
    return std::string(text_of(bytes));
}

TEST(udt_send_buff_item, takes_what_fits_behind_its_header_room) {
    udt_send_buff_item item(header_room, capacity);
    const std::string large(2000, 'x');
    // 1400 - 31 leaves 1369 bytes, so the other 631 of the 2000 stay with the caller, who learns
    // of it only from the returned count.
    EXPECT_EQ(item.append(bytes_of(large)), 1369U);
    EXPECT_TRUE(item.full());
    EXPECT_EQ(item.append(bytes_of("more")), 0U);
    EXPECT_EQ(item.datagram().size(), capacity);
    EXPECT_EQ(item.payload().data(), item.datagram().data() + header_room);
}

TEST(udt_send_buff_item, fills_up_across_appends_and_keeps_a_prefix_on_truncate) {
    udt_send_buff_item item(23, capacity);
    EXPECT_EQ(item.append(bytes_of("abc")), 3U);
    EXPECT_EQ(item.append(bytes_of("def")), 3U);
    EXPECT_EQ(item.append({}), 0U);
    EXPECT_FALSE(item.full());
    EXPECT_EQ(item.payload_capacity(), 1377U);
    item.truncate(4);
    EXPECT_EQ(text(item.payload()), "abcd");
    item.truncate(10);
    EXPECT_EQ(text(item.payload()), "abcd");
}

TEST(udt_send_buff_item, clear_forgets_payload_and_numbers) {
    udt_send_buff_item item(header_room, capacity);
    item.append(bytes_of("abc"));
    item.retransmissions = 2;
    item.duplicates = 3;
    item.mark = udt_send_buff_item::resend_mark::fast;
    item.small_window = true;
    item.sequence = seq32(7);
    item.packet_sequence = 9;
    item.last_send_tick = 11;
    item.clear();
    EXPECT_EQ(item.length(), 0U);
    // One sum covers four counters: after 2, 3, 9 and 11 above, any one left uncleared makes it
    // non-zero.
    EXPECT_EQ(item.retransmissions + item.duplicates + item.packet_sequence + item.last_send_tick, 0U);
    EXPECT_EQ(item.mark, udt_send_buff_item::resend_mark::none);
    EXPECT_FALSE(item.small_window);
    EXPECT_EQ(item.sequence, seq32(0));
}

TEST(send_item_pool, makes_items_only_when_empty_and_reuses_them_cleared) {
    send_item_pool pool(header_room);
    send_item_list queued;
    auto first = pool.take_back(queued);
    first->append(bytes_of("abc"));
    const udt_send_buff_item* address = &*first;
    EXPECT_EQ(pool.size(), 0U);

    pool.give_back(queued, first);
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(pool.size(), 1U);

    auto again = pool.take_back(queued);
    EXPECT_EQ(&*again, address) << "the same item, not a new one";
    EXPECT_EQ(again->length(), 0U);
    EXPECT_EQ(pool.size(), 0U);
}

TEST(send_item_pool, places_a_taken_item_in_front_of_the_position_given) {
    send_item_pool pool(header_room);
    send_item_list queued;
    pool.take_back(queued)->append(bytes_of("b"));
    const auto front = pool.take(queued, queued.begin());
    front->append(bytes_of("a"));
    EXPECT_EQ(front, queued.begin());
    EXPECT_EQ(text(queued.back().payload()), "b");

    pool.give_back_all(queued);
    EXPECT_EQ(pool.size(), 2U);
    EXPECT_EQ(pool.take_back(queued)->length(), 0U);
}

TEST(udt_recv_buff_item, reads_across_calls_until_nothing_is_left) {
    // The five bytes take the numbers 0xFFFFFFFE, 0xFFFFFFFF, 0, 1 and 2, so the end, one past the
    // last, is 3.
    udt_recv_buff_item item(seq32(0xFFFFFFFE), bytes_of("hello"), 3);
    EXPECT_EQ(item.end(), seq32(3)) << "wraps";
    EXPECT_EQ(item.packet_sequence(), 3U);

    std::string room(3, '?');
    const mutable_bytes into{reinterpret_cast<std::uint8_t*>(room.data()), room.size()};
    EXPECT_EQ(item.read(into), 3U);
    EXPECT_EQ(room, "hel");
    EXPECT_EQ(item.left(), 2U);
    // Only two bytes are written this time, which leaves the room as "lol"; hence the comparison
    // of its first two characters alone.
    EXPECT_EQ(item.read(into), 2U);
    EXPECT_EQ(room.substr(0, 2), "lo");
    EXPECT_EQ(item.read(into), 0U);

    item.assign(seq32(1), bytes_of("xy"), 4);
    EXPECT_EQ(text(item.unread()), "xy");
}

} // namespace
} // namespace vantrel
