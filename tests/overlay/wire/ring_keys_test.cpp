#include "overlay/wire/ring_keys.h"

#include <gmock/gmock.h>

namespace vantrel::overlay {
namespace {

constexpr std::string_view ssn = "0000000000000ssn";

TEST(ring_keys, peer_id_keys_hash_onto_the_ring) {
    EXPECT_EQ(peer_id_key("", ssn), 0x8000'0001U);
    EXPECT_EQ(peer_id_key(ssn, ssn), 0U);
    EXPECT_EQ(peer_id_key("a", ssn), 0x8000'0080U);                  // 31 + 97
    EXPECT_EQ(peer_id_key("\xFF", ssn), 0x8000'001EU);               // bytes count as signed: 31 - 1
    EXPECT_EQ(peer_id_key("ab", ssn), 0x8000'0000U + 128 * 31 + 98); // (31 + 97) * 31 + 98
    // The hash wraps in 32 bits and keeps its low 31.
    const std::string long_id(16, 'z');
    std::uint32_t hash = 1;
    for (const char c : long_id) hash = hash * 31 + static_cast<std::uint32_t>(c);
    EXPECT_EQ(peer_id_key(long_id, ssn), (hash & 0x7FFF'FFFF) | 0x8000'0000);
}

TEST(ring_keys, netid_keys_follow_the_position) {
    netid id;
    id.peerid = "a";
    id.level = 1;
    id.field = {5};
    EXPECT_EQ(netid_key(id, ssn), 0x8000'0080U); // a leaf: its peer id
    EXPECT_TRUE(is_leaf(id));

    id.level = 0;
    id.field = {2};
    EXPECT_EQ(netid_key(id, ssn), 0x9234'5678U); // an SN: ((2 * 0x12345678) >> 1) + 2^31
    EXPECT_TRUE(is_sn(id) && is_lowest_sn_level(id));

    id.field = {0x10, 99};
    EXPECT_EQ(netid_key(id, ssn), 0x91A2'B3C0U); // the product wraps: 0x23456780 >> 1
    EXPECT_FALSE(is_lowest_sn_level(id));

    id.level = 3;
    EXPECT_EQ(netid_key(id, ssn), no_key);
}

TEST(ring_keys, distance_is_the_shorter_way_round) {
    struct distance_case {
        std::uint32_t a, b, distance;
    };
    const distance_case cases[] = {
        {0x8000'0000, 0xFFFF'FFFF, 1},           {0xFFFF'FFFF, 0x8000'0000, 1}, {0x8000'0000, 0xC000'0000, 0x4000'0000},
        {0x9000'0000, 0x9000'0010, 0x10},        {0x9000'0000, 0x9000'0000, 0}, {0x8000'0010, 0xF000'0000, 0x1000'0010},
        {0x7FFF'FFFF, 0x9000'0000, 0x8000'0000}, {0x9000'0000, 0, 0x8000'0000},
    };
    for (const auto& [a, b, distance] : cases) EXPECT_EQ(ring_distance(a, b), distance) << std::hex << a << ' ' << b;
}

} // namespace
} // namespace vantrel::overlay
