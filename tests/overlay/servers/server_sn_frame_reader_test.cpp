#include "overlay/servers/server_sn_frame_reader.h"
#include "overlay/wire/server_sn_command.h"
#include "support/hex.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using outcome = server_sn_frame_reader::outcome;

/// Feeds the bytes in pieces of at most `piece`, as receives would bring them, and collects the whole commands.
std::vector<test::byte_vector> frames_of(const test::byte_vector& stream, std::size_t piece, outcome* last = nullptr) {
    server_sn_frame_reader reader;
    std::vector<test::byte_vector> frames;
    std::size_t at = 0;
    outcome result = outcome::incomplete;
    while (at < stream.size()) {
        const std::size_t count = std::min({piece, std::size_t{reader.expected()}, stream.size() - at});
        result = reader.take(const_bytes(stream).subspan(at, count));
        at += count;
        if (result == outcome::too_long) break;
        if (result == outcome::command) frames.emplace_back(reader.command().begin(), reader.command().end());
    }
    if (last) *last = result;
    return frames;
}

TEST(server_sn_frame_reader, puts_split_headers_and_bodies_together) {
    const test::byte_vector keepalive = test::hex("64000000 31010000 02000000 6F00");
    const test::byte_vector packed = test::hex("64000000 32010000 09000000 6400 03000000 616263");
    test::byte_vector stream = keepalive;
    stream.insert(stream.end(), packed.begin(), packed.end());
    stream.insert(stream.end(), keepalive.begin(), keepalive.end());
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{13}, stream.size()}) {
        const auto frames = frames_of(stream, piece);
        ASSERT_EQ(frames.size(), 3U) << piece;
        EXPECT_EQ(frames[0], keepalive);
        EXPECT_EQ(frames[1], packed);
        EXPECT_EQ(frames[2], keepalive);
    }
}

TEST(server_sn_frame_reader, a_length_of_zero_is_a_command_of_twelve_bytes_that_no_factory_makes) {
    const auto frames = frames_of(test::hex("64000000 01000000 00000000 64000000 01000000 02000000 6F00"), 4);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].size(), 12U);
    EXPECT_EQ(make_server_sn_command(frames[0]), nullptr);
}

TEST(server_sn_frame_reader, a_header_that_announces_more_than_a_megabyte_breaks_the_stream) {
    outcome last = outcome::incomplete;
    EXPECT_TRUE(frames_of(test::hex("64000000 01000000 01001000 6400"), 3, &last).empty());
    EXPECT_EQ(last, outcome::too_long);

    server_sn_frame_reader reader;
    EXPECT_EQ(reader.take(test::hex("64000000 01000000 00001000")), outcome::incomplete) << "exactly the limit";
    EXPECT_EQ(reader.expected(), 0x100000U);
}

} // namespace
} // namespace vantrel
