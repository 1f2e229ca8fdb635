#include "support/hex.h"
#include "transfer/wire/encryption_algorithm.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vantrel {
namespace {

using test::byte_vector;
using test::hex;

/// Headers of scrambler 1, one of each size, and as poor in randomness as a header can be.
constexpr const char* headers[] = {
    "11223324 00 5566 E373", "11223324 01 556677 E77C", "11223324 02 55667788 13B5", "11223324 FF 5566778899 3F8E",
    "00000020 00 0000 8515", "00000020 01 000000 900B", "00000020 02 00000000 9B3D", "00000020 03 0000000000 A617",
};

/// The protocol as it is defined, a byte at a time.
byte_vector scrambled_by_definition(byte_vector ring, byte_vector data) {
    const int scrambler = ring[3] >> 5;
    std::size_t position = 0;
    for (std::uint8_t& byte : data) {
        const std::size_t next = (position + 1) % ring.size();
        const int key = ring[position] ^= static_cast<std::uint8_t>(ring[next] + 0x6D);
        byte = static_cast<std::uint8_t>(scrambler == 1 ? byte ^ key : scrambler == 2 ? byte + key : key - byte);
        position = next;
    }
    return data;
}

TEST(encryption_algorithm, follows_the_ring_however_the_stream_is_cut) {
    byte_vector plain(820);
    std::iota(plain.begin(), plain.end(), std::uint8_t{0});

    for (const char* digits : headers) {
        for (const int scrambler : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << digits << ", scrambler " << scrambler);
            byte_vector header = hex(digits);
            header[3] = static_cast<std::uint8_t>(scrambler << 5 | (header[3] & 0x1F));

            byte_vector wire(plain.size());
            auto sender = encryption_algorithm::handshake(header).value();
            for (std::size_t done = 0, piece = 0; done < plain.size(); done += piece++)
                sender.encrypt(const_bytes(plain).subspan(done, piece), mutable_bytes(wire).subspan(done));
            EXPECT_EQ(wire, scrambled_by_definition(header, plain));

            encryption_algorithm::handshake(header).value().decrypt(wire, wire);
            EXPECT_EQ(wire, plain);
        }
    }
}

TEST(encryption_algorithm, the_keystream_does_not_come_round_within_a_datagram) {
    for (const char* digits : headers) {
        byte_vector key(1500);
        encryption_algorithm::handshake(hex(digits)).value().encrypt(key, key);
        EXPECT_EQ(text_of(key).rfind(text_of(key).substr(0, vexa_key_header::max_size)), 0U) << digits;
    }
}

} // namespace
} // namespace vantrel
