#include "platform/udp_port.h"
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <string>
#include <vector>

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;

const std::uint32_t loopback = std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{127, 0, 0, 1});

/// Arrivals whose rooms hold `room_size` bytes each.
struct batch {
    batch(std::size_t count, std::size_t room_size) : rooms(count, std::vector<std::uint8_t>(room_size)) {
        for (auto& room : rooms) arrivals.push_back({.room = room, .length = 0, .from = {}});
    }

    std::string text(std::size_t index) const {
        const auto& arrival = arrivals[index];
        return {arrival.room.begin(), arrival.room.begin() + arrival.length};
    }

    std::vector<std::vector<std::uint8_t>> rooms;
    std::vector<udp_port::arrival> arrivals;
};

std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(udp_port, a_batch_takes_what_waits_in_order_as_far_as_it_has_room_and_marks_what_was_cut) {
    udp_port receiver, sender;
    ASSERT_TRUE(receiver.bind(0));
    ASSERT_TRUE(sender.bind(0));
    for (const std::string& datagram : {std::string("one"), std::string(40, 'x'), std::string("three")})
        ASSERT_EQ(sender.send_to(bytes(datagram), loopback, receiver.local_port()), static_cast<int>(datagram.size()));
    ASSERT_TRUE(wait_for_readable({&receiver.descriptor()}, 30s));

    batch first(2, 16);
    ASSERT_EQ(receiver.receive_batch(first.arrivals), 2);
    EXPECT_EQ(first.text(0), "one");
    EXPECT_EQ(first.arrivals[1].length, -1); // longer than its room, and lost
    EXPECT_EQ(first.arrivals[0].from.ip, loopback);
    EXPECT_EQ(first.arrivals[0].from.port, sender.local_port());

    batch rest(4, 16);
    ASSERT_EQ(receiver.receive_batch(rest.arrivals), 1);
    EXPECT_EQ(rest.text(0), "three");
    EXPECT_EQ(receiver.receive_batch(rest.arrivals), -1);
}

// More than one call's worth, with one datagram that the system refuses (port 0) among them.
TEST(udp_port, a_sent_batch_leaves_in_order_and_one_refused_datagram_loses_only_itself) {
    udp_port receiver, sender;
    ASSERT_TRUE(receiver.bind(0));
    constexpr std::uint32_t room_for_all = 0x40000; // bytes of receive buffer, for every datagram of the batch
    ASSERT_TRUE(receiver.set_buffer_sizes(room_for_all));
    constexpr std::size_t count = udp_port::most_batched + 36;
    constexpr std::size_t refused = udp_port::most_batched + 1;
    std::vector<std::string> texts;
    std::vector<udp_port::departure> departures;
    for (std::size_t index = 0; index < count; ++index) texts.push_back(std::to_string(index));
    for (std::size_t index = 0; index < count; ++index) {
        const std::uint16_t port = index == refused ? 0 : receiver.local_port();
        departures.push_back({.datagram = bytes(texts[index]), .ip = loopback, .port = port});
    }
    EXPECT_EQ(sender.send_batch(departures), count - 1);

    std::vector<std::string> arrived;
    batch room(count, 16);
    while (arrived.size() < count - 1 && wait_for_readable({&receiver.descriptor()}, 30s)) {
        const int taken = receiver.receive_batch(room.arrivals);
        for (int index = 0; index < taken; ++index) arrived.push_back(room.text(static_cast<std::size_t>(index)));
    }
    texts.erase(texts.begin() + refused);
    EXPECT_EQ(arrived, texts);
    EXPECT_EQ(sender.send_batch({}), 0U);
}

} // namespace
} // namespace vantrel::platform
