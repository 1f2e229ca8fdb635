#include "foundation/bencoding/codec.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace zr::encoding::bencoding {
namespace {

using namespace std::string_literals;

TEST(bencoding, writes_and_reads_every_kind) {
    const std::pair<var, std::string> cases[] = {
        {0, "i0e"},
        {-7, "i-7e"},
        {INT64_MIN, "i-9223372036854775808e"},
        {INT64_MAX, "i9223372036854775807e"},
        {std::uint32_t{0xFFFFFFFF}, "i4294967295e"},
        {"", "0:"},
        {" \0\xFF\n"s, "4: \0\xFF\n"s},
        {var::list{}, "le"},
        {var::dict{}, "de"},
        {var::list{1, "ab", var::dict{}}, "li1e2:abdee"},
        {var::dict{{"\x80", 4}, {"b", 3}, {"ab", 2}, {"a", 1}}, "d1:ai1e2:abi2e1:bi3e1:\x80i4ee"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(encode(value), text);
        EXPECT_EQ(decode(text).value, value);
        EXPECT_TRUE(decode(text).well_formed) << text;
    }
}

TEST(bencoding, writes_no_bytes_for_a_none) {
    EXPECT_EQ(encode(var::list{1, var{}, 2}), "li1ei2ee");
    EXPECT_EQ(encode(var::dict{{"k", var{}}}), "d1:ke");
}

TEST(bencoding, reads_loose_spellings) {
    const std::pair<const char*, const char*> cases[] = {
        {"i-0e", "i0e"},
        {"i+007e", "i7e"},
        {"\n l i 1\te 02 : a d +1:k le e e", "li1e2: ad1:kleee"},
        {"d1:b1:x1:a1:ye", "d1:a1:y1:b1:xe"},
        {"d1:a1:x1:a1:ye", "d1:a1:xe"},
        {"i1eand more", "i1e"},
    };
    for (const auto& [text, canonical] : cases) {
        EXPECT_TRUE(decode(text).well_formed) << text;
        EXPECT_EQ(encode(decode(text).value), canonical);
    }
}

TEST(bencoding, fails_on_malformed_input_and_keeps_what_was_read_whole) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"x", ""},
        {"e", ""},
        {"i5", "i0e"},
        {"ie", "i0e"},
        {"i+-1e", "i0e"},
        {"i- 1e", "i0e"},
        {"i9223372036854775808e", "i0e"},
        {"4:abc", ""},
        {"3abc", ""},
        {"+1:a", ""},
        {"2147483647:a", ""},
        {"4294967297:a", ""},
        {"li1e", "li1ee"},
        {"li1eli2ex", "li1ee"},
        {"d1:ke", "de"},
        {"d-1:i1ee", "de"},
        {"di1ei2ee", "de"},
        {"d1:ai1e1:bd1:ci2e", "d1:ai1ee"},
    };
    for (const auto& [text, kept] : cases) {
        EXPECT_FALSE(decode(text).well_formed) << text;
        EXPECT_EQ(encode(decode(text).value), kept) << text;
    }
}

TEST(bencoding, refuses_nesting_beyond_the_bound) {
    for (const char* opening : {"l", "d1:k"}) {
        const auto nested = [&](std::size_t depth) {
            std::string text;
            for (std::size_t level = 0; level < depth; ++level) text += opening;
            return text + "i1e" + std::string(depth, 'e');
        };
        EXPECT_TRUE(decode(nested(max_nesting)).well_formed);
        EXPECT_FALSE(decode(nested(max_nesting + 1)).well_formed);
        EXPECT_FALSE(decode(nested(1'000'000)).well_formed);
    }
}

TEST(bencoding, streams_one_value_at_a_time_whatever_the_formatting) {
    std::stringstream stream;
    stream << std::hex << std::setw(20) << var(255) << var("ab");
    EXPECT_EQ(stream.str(), "i255e2:ab");

    var first, second;
    EXPECT_TRUE(stream >> first >> second);
    EXPECT_EQ(first, var(255));
    EXPECT_EQ(second, var("ab"));

    EXPECT_FALSE(stream >> first);
    EXPECT_EQ(first.kind(), value_kind::none);

    std::istream without_buffer(nullptr);
    EXPECT_FALSE(without_buffer >> first);
}

} // namespace
} // namespace zr::encoding::bencoding
