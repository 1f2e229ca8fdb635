#include "support/hex.h"
#include "transfer/wire/vexa_key_header.h"

#include <gtest/gtest.h>

#include <set>

namespace vantrel {
namespace {

using test::byte_vector;
using test::hex;

TEST(vexa_key_header, is_recognised_once_it_is_whole_and_only_with_both_check_bytes) {
    const std::pair<const char*, cipher_type> cases[] = {
        {"11223324 00 5566 E373", cipher_type::xor_key},
        {"11223344 01 556677 E77C", cipher_type::add_key},
        {"11223364 02 55667788 13B5", cipher_type::subtract_from_key},
        {"11223324 FF 5566778899 3F8E", cipher_type::xor_key},
    };
    for (const auto& [digits, cipher] : cases) {
        SCOPED_TRACE(digits);
        const byte_vector bytes = hex(digits);
        const auto header = vexa_key_header::parse(hex(std::string(digits) + "ABCD"));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->cipher(), cipher);
        EXPECT_EQ(header->size(), bytes.size());

        for (std::size_t size = 0; size <= bytes.size(); ++size) {
            const byte_vector front(bytes.data(), bytes.data() + size);
            EXPECT_EQ(vexa_key_header::is_undecided(front), size < bytes.size());
            EXPECT_EQ(vexa_key_header::parse(front).has_value(), size == bytes.size());
        }
        for (std::size_t i = bytes.size() - 3; i < bytes.size(); ++i) {
            byte_vector damaged = bytes;
            damaged[i] ^= 0x10;
            EXPECT_FALSE(vexa_key_header::parse(damaged)) << i;
        }
    }
}

TEST(vexa_key_header, a_first_word_that_names_no_scrambler_is_plain_at_once) {
    for (const std::string first_word : {"11223304", "11223384", "112233A4", "112233C4", "112233E4"}) {
        EXPECT_FALSE(vexa_key_header::is_undecided(hex(first_word))) << first_word;
        EXPECT_FALSE(vexa_key_header::parse(hex(first_word + "00 5566 E373"))) << first_word;
    }
}

TEST(vexa_key_header, ascii_text_is_never_taken_for_one) {
    for (std::size_t extra = 0; extra < 4; ++extra) {
        std::string text = "PTL!" + std::to_string(extra) + std::string(extra + 4, 'x');
        for (unsigned tail = 0; tail < 1U << 21; ++tail) {
            for (unsigned i = 0; i < 3; ++i) text[text.size() - 1 - i] = static_cast<char>(tail >> 7 * i & 0x7F);
            if (vexa_key_header::parse(bytes_of(text))) FAIL() << text;
        }
    }
}

TEST(vexa_key_header, drawn_ones_parse_differ_and_come_in_every_size) {
    constexpr std::size_t draws = 200;
    for (const cipher_type cipher : {cipher_type::xor_key, cipher_type::add_key, cipher_type::subtract_from_key}) {
        std::set<std::string> headers;
        std::set<std::uint32_t> sizes;
        for (std::size_t i = 0; i < draws; ++i) {
            const auto header = vexa_key_header::parse(vexa_key_header::draw(cipher).value().bytes());
            ASSERT_TRUE(header);
            EXPECT_EQ(header->cipher(), cipher);
            headers.emplace(text_of(header->bytes()));
            sizes.insert(header->size());
        }
        EXPECT_EQ(headers.size(), draws);
        EXPECT_EQ(sizes, (std::set<std::uint32_t>{9, 10, 11, 12}));
    }
}

} // namespace
} // namespace vantrel
