#include "support/hex.h"
#include "transfer/wire/byte_stream.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using test::byte_vector;
using test::hex;
using testing::StrEq;
using testing::ThrowsMessage;

const auto cannot_read = ThrowsMessage<std::runtime_error>(StrEq("buffer is insufficient to read!"));
const auto cannot_write = ThrowsMessage<std::runtime_error>(StrEq("buffer is insufficient to write!"));

TEST(byte_stream, fields_are_little_endian_and_unpadded) {
    const byte_vector expected = hex("01 0302 07060504 0F0E0D0C0B0A0908 02000000 6869 00000000");
    byte_vector buffer(expected.size());
    byte_writer out(buffer);
    out.write_u8(0x01);
    out.write_u16(0x0203);
    out.write_u32(0x04050607);
    out.write_u64(0x08090A0B0C0D0E0F);
    out.write_string("hi");
    out.write_string("");
    EXPECT_EQ(buffer, expected);

    byte_reader in(expected);
    EXPECT_EQ(in.read_u8(), 0x01);
    EXPECT_EQ(in.read_u16(), 0x0203);
    EXPECT_EQ(in.read_u32(), 0x04050607U);
    EXPECT_EQ(in.read_u64(), 0x08090A0B0C0D0E0FU);
    EXPECT_EQ(in.read_string(), "hi");
    EXPECT_EQ(in.read_string(), "");
    EXPECT_THAT([&] { in.read_u8(); }, cannot_read);
}

TEST(byte_stream, a_field_without_room_is_not_written) {
    byte_vector buffer(3);
    EXPECT_THAT([&] { byte_writer(buffer).write_u32(UINT32_MAX); }, cannot_write);
    EXPECT_EQ(buffer, hex("000000"));

    buffer.resize(5);
    EXPECT_THAT([&] { byte_writer(buffer).write_string("hi"); }, cannot_write);
    EXPECT_EQ(buffer, hex("02000000 00"));
}

TEST(byte_stream, a_string_cannot_claim_more_than_is_left) {
    for (const char* bytes : {"020000", "03000000 6869", "FFFFFFFF 6869"})
        EXPECT_THAT([&] { byte_reader(hex(bytes)).read_string(); }, cannot_read) << bytes;
}

TEST(byte_stream, a_bit_map_must_fill_the_rest_exactly) {
    EXPECT_EQ(byte_reader(hex("09000000 80FF")).read_bitmap().to_string(), "{.0.8.}");
    EXPECT_EQ(byte_reader(hex("00000000")).read_bitmap().to_string(), "{.}");
    for (const char* bytes : {"09000000 80", "09000000 808000", "00000000 00", "FFFFFFFF", "F9FFFFFF"})
        EXPECT_THAT([&] { byte_reader(hex(bytes)).read_bitmap(); }, cannot_read) << bytes;
}

} // namespace
} // namespace vantrel
