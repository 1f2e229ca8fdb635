#include "support/hex.h"
#include "transfer/wire/vexa_udp.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::byte_vector;

TEST(vexa_udp, a_datagram_comes_back_with_its_cipher_and_never_looks_the_same_twice) {
    for (const cipher_type cipher : {cipher_type::xor_key, cipher_type::add_key, cipher_type::subtract_from_key}) {
        for (const std::string_view text : {"", "x", "a datagram of more than two words"}) {
            byte_vector wire(text.size() + vexa_udp::max_overhead), other_wire(wire), room(text.size());
            const const_bytes sent = vexa_udp::encode(cipher, bytes_of(text), wire);
            EXPECT_NE(text_of(sent), text_of(vexa_udp::encode(cipher, bytes_of(text), other_wire)));
            EXPECT_EQ(text_of(sent).find("datagram"), std::string_view::npos);

            const auto received = vexa_udp::decode(sent, room);
            EXPECT_EQ(received.cipher, cipher);
            EXPECT_EQ(text_of(received.datagram), text);
        }
    }
}

TEST(vexa_udp, plain_datagrams_pass_unchanged) {
    for (const cipher_type cipher : {cipher_type::plain, cipher_type{4}, cipher_type{9}})
        EXPECT_EQ(text_of(vexa_udp::encode(cipher, bytes_of("hello"), {})), "hello");

    for (const char* digits : {"", "11223324", "11223324 FF 5566778899 3F", "11223324 00 5566 E374 00"}) {
        const byte_vector bytes = test::hex(digits);
        const auto received = vexa_udp::decode(bytes, {});
        EXPECT_EQ(received.cipher, cipher_type::plain) << digits;
        EXPECT_EQ(text_of(received.datagram), text_of(bytes)) << digits;
    }
}

TEST(vexa_udp, too_little_room_is_an_error) {
    byte_vector room(vexa_key_header::max_size);
    EXPECT_THROW(vexa_udp::encode(cipher_type::xor_key, bytes_of("four"), room), codec_error);
    EXPECT_THROW(vexa_udp::decode(test::hex("11223324 00 5566 E373 00"), {}), codec_error);
}

} // namespace
} // namespace vantrel
