#include "overlay/session/session_packet.h"
#include "support/hex.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

struct packet_case {
    const char* name;
    std::string hex;
    std::optional<session_packet_kind> kind;
    session_header header;
    std::size_t payload = 0;
};

const packet_case packet_cases[] = {
    {"accept", "80712E01 65000000 66000000 67000000", session_packet_kind::acknowledgement, {101, 102, 103}},
    {"no ids", "80712E01 00000000 00000000 67000000", session_packet_kind::acknowledgement, {0, 0, 103}},
    {"close", "80712E01 00000000 66000000 00000000", session_packet_kind::close, {0, 102, 0}},
    {"connect", "80712E01 65000000 00000000 67000000", session_packet_kind::connect, {101, 0, 103}},
    {"data", "80712E01 65000000 66000000 67000000 AABB", session_packet_kind::data, {101, 102, 103}, 2},
    {"data without ids", "80712E01 00000000 00000000 00000000 AA", session_packet_kind::data, {}, 1},
    {"short", "80712E01 65000000 66000000 670000", std::nullopt, {}},
    {"other magic", "81712E01 65000000 66000000 67000000", std::nullopt, {}},
};

TEST(SessionPacket, ReadsKindAndIdsFromTheHeader) {
    for (const packet_case& test : packet_cases) {
        SCOPED_TRACE(test.name);
        const std::vector<std::uint8_t> bytes = test::hex(test.hex);
        const auto packet = read_session_packet(bytes);
        ASSERT_EQ(packet.has_value(), test.kind.has_value());
        if (!packet) continue;
        EXPECT_EQ(packet->kind, *test.kind);
        EXPECT_EQ(packet->header, test.header);
        EXPECT_EQ(packet->payload.size(), test.payload);
    }
}

TEST(SessionPacket, WritesTheHeaderLittleEndianAfterTheMagic) {
    const session_header_bytes image = session_header_image({.a = 0x01020304, .b = 5, .c = 0xFFFFFFFF});
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), test::hex("80712E01 04030201 05000000 FFFFFFFF"));
}

} // namespace
} // namespace vantrel
