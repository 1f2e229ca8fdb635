#include "support/hex.h"
#include "transfer/wire/handshake.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::byte_vector;
using test::hex;

const byte_vector sample = hex("204E 0A 01 14000000 04030201 08070605 50153B7217AA5974 10270000");

byte_vector encoded(const handshake& greeting) {
    byte_vector bytes(handshake::wire_size);
    EXPECT_EQ(greeting.encode(bytes), handshake::wire_size);
    return bytes;
}

bool is_valid(const_bytes bytes) {
    handshake greeting;
    return greeting.decode_all(bytes) && greeting.is_valid();
}

TEST(handshake, has_a_fixed_wire_form) {
    EXPECT_EQ(encoded({handshake_role::broker_reverse, 0x01020304, 0x05060708, 10000}), sample);

    handshake greeting;
    ASSERT_TRUE(greeting.decode_all(sample));
    EXPECT_TRUE(greeting.is_valid());
    EXPECT_EQ(greeting.total_length(), 28U);
    EXPECT_EQ(greeting.to_string(), "what_is_me = \x01\nsequence = 16909060\nsession_id = 84281096\n"
                                    "hash = 8383919199004333392\nuser_id = 10000\n");
}

TEST(handshake, is_valid_within_its_versions_and_lengths) {
    const struct {
        std::uint16_t version;
        std::uint8_t id;
        std::uint32_t rest_length;
        bool valid;
    } cases[] = {
        {19999, 10, 20, false}, {25000, 10, 20, true},  {25001, 10, 20, false},  {20000, 11, 20, false},
        {20000, 10, 0, true},   {20000, 10, 256, true}, {20000, 10, 257, false}, {20000, 10, UINT32_MAX, false},
    };
    for (const auto& c : cases) {
        handshake greeting;
        greeting.version = c.version;
        greeting.id = command_id{c.id};
        greeting.rest_length = c.rest_length;
        EXPECT_EQ(is_valid(encoded(greeting)), c.valid) << c.version << ' ' << +c.id << ' ' << c.rest_length;
    }
}

TEST(handshake, any_flipped_bit_before_the_user_id_is_noticed) {
    for (std::size_t bit = 0; bit < sample.size() * 8; ++bit) {
        byte_vector bytes = sample;
        bytes[bit / 8] ^= static_cast<std::uint8_t>(1 << bit % 8);
        EXPECT_EQ(is_valid(bytes), bit / 8 >= 24) << bit;
    }
}

TEST(handshake, fields_that_did_not_arrive_keep_their_values) {
    handshake greeting(handshake_role::application, 1, 2, 3);
    EXPECT_FALSE(greeting.decode_all(const_bytes(sample).first(15)));
    EXPECT_EQ(greeting.sequence, 0x01020304U);
    EXPECT_EQ(greeting.session_id, 2U);
    EXPECT_EQ(greeting.user_id, 3U);
}

} // namespace
} // namespace vantrel
