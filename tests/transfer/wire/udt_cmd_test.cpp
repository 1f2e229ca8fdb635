#include "support/hex.h"
#include "transfer/wire/udt_cmd.h"

#include <gmock/gmock.h>

#include <functional>
#include <memory>

namespace vantrel {
namespace {

using test::byte_vector;
using test::hex;
using testing::StrEq;
using testing::ThrowsMessage;

const auto cannot_read = ThrowsMessage<codec_error>(StrEq("buffer is insufficient to read!"));
const auto cannot_write = ThrowsMessage<codec_error>(StrEq("buffer is insufficient to write!"));

constexpr std::uint32_t local_tag = 0x04030201;

byte_vector encoded(const udt_cmd& packet) {
    byte_vector bytes(packet.size());
    EXPECT_EQ(packet.encode(bytes, local_tag), bytes.size());
    return bytes;
}

TEST(udt_cmd, a_syn_with_no_tag_goes_out_with_the_local_one) {
    udt_cmd_syn syn(udt_cmd_syn::flag_kind::request, seq32(7), seq32(0), 327680);
    syn.sender_conn_id = 5;
    EXPECT_EQ(encoded(syn), hex("1027 64 0500 0000 01020304 00 07000000 00000000 00000500"));

    syn.sender_tag = 0xAABBCCDD; // as a relay stamps its own
    EXPECT_EQ(encoded(syn), hex("1027 64 0500 0000 DDCCBBAA 00 07000000 00000000 00000500"));
}

struct packet_case {
    std::function<std::unique_ptr<udt_cmd>()> make;
    const char* bytes;
    const char* dump;
};

template <class Packet>
std::unique_ptr<udt_cmd> blank() {
    return std::make_unique<Packet>();
}

// Header: version 10000, the id, sender 1, receiver 2, tag 0x11223344.
const packet_case every_kind[] = {
    {blank<udt_cmd_syn>, "1027 64 0100 0200 44332211 02 05000000 06000000 07000000",
     "flag = 2\nsequence = 5\nack_sequence = 6\nwindow_size = 7\n"},
    {blank<udt_cmd_reset>, "1027 65 0100 0200 44332211", ""},
    {blank<udt_cmd_data>, "1027 66 0100 0200 44332211 01000000 02000000 03000000 04000000 02000000 ABCD",
     "sequence = 1\nack_sequence = 2\nwindow_size = 3\npacket_sequence = 4\ndata_len = 2\n"},
    {blank<udt_cmd_ack>, "1027 67 0100 0200 44332211 01000000 02000000 03000000 04000000 28000000 03000000 A0",
     "sequence = 1\nack_sequence = 2\nwindow_size = 3\nack_at_sequence = 4\nbitmap_base = 40\nbitmap = {.40.42.}\n"},
    {blank<udt_cmd_ack>, "1027 67 0100 0200 44332211 01000000 02000000 03000000 04000000 28000000 00000000",
     "sequence = 1\nack_sequence = 2\nwindow_size = 3\nack_at_sequence = 4\nbitmap_base = 40\nbitmap = {.}\n"},
    {blank<udt_cmd_keepalive>, "1027 68 0100 0200 44332211", ""},
    {blank<ping_command>, "1027 69 0100 0200 44332211 01 05000000 06000000", "ack = 1\nsequence = 5\nuser data = 6\n"},
    {blank<udt_cmd_s_syn>, "1027 6E 0100 0200 44332211 01 07000000 08000000",
     "flag = 1\nsequence = 7\nack_sequence = 8\n"},
    {blank<udt_cmd_s_reset>, "1027 6F 0100 0200 44332211", ""},
    {blank<udt_cmd_s_data>, "1027 70 0100 0200 44332211 09000000 00000000 01000000 FF",
     "sequence = 9\npacket_sequence = 0\ndata_len = 1\n"},
    {blank<udt_cmd_s_ack>, "1027 71 0100 0200 44332211 0A000000 0B000000", "sequence = 10\nack_sequence = 11\n"},
    {blank<udt_cmd_s_keepalive>, "1027 72 0100 0200 44332211 0C000000", "sequence = 12\n"},
    // Decoded by the class of 110, which keeps the id that came.
    {blank<udt_cmd_s_syn>, "1027 73 0100 0200 44332211 00 07000000 00000000",
     "flag = 0\nsequence = 7\nack_sequence = 0\n"},
};

TEST(udt_cmd, every_kind_has_its_wire_form_size_and_dump) {
    for (const auto& c : every_kind) {
        const byte_vector bytes = hex(c.bytes);
        const auto packet = c.make();
        packet->decode(bytes);
        EXPECT_EQ(packet->size(), bytes.size()) << c.bytes;
        EXPECT_EQ(packet->to_string(), c.dump) << c.bytes;
        EXPECT_EQ(static_cast<std::uint8_t>(packet->id), bytes[2]) << c.bytes;
        EXPECT_EQ(encoded(*packet), bytes) << c.bytes;
    }
}

TEST(udt_cmd, every_shorter_datagram_or_room_is_an_error) {
    for (const auto& c : every_kind) {
        const byte_vector bytes = hex(c.bytes);
        const auto packet = c.make();
        packet->decode(bytes);
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            byte_vector cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_THAT([&] { c.make()->decode(cut); }, cannot_read) << c.bytes << ' ' << size;
            EXPECT_THAT([&] { packet->encode(cut, local_tag); }, cannot_write) << c.bytes << ' ' << size;
        }
    }
}

TEST(udt_cmd, a_bitmap_must_fill_the_rest_of_the_datagram) {
    const char* ack_fields = "1027 67 0100 0200 44332211 01000000 02000000 03000000 04000000 28000000 ";
    for (const char* bitmap : {"09000000 80", "09000000 808000", "00000000 00", "03000000 A000", "FFFFFFFF"}) {
        udt_cmd_ack ack;
        EXPECT_THAT([&] { ack.decode(hex(std::string(ack_fields) + bitmap)); }, cannot_read) << bitmap;
    }
}

TEST(udt_cmd, a_payload_longer_than_the_datagram_is_refused) {
    const std::pair<std::function<std::unique_ptr<udt_cmd>()>, const char*> too_long[] = {
        {blank<udt_cmd_data>, "1027 66 0100 0200 44332211 01000000 02000000 03000000 04000000 03000000 ABCD"},
        {blank<udt_cmd_data>, "1027 66 0100 0200 44332211 01000000 02000000 03000000 04000000 FFFFFFFF ABCD"},
        {blank<udt_cmd_s_data>, "1027 70 0100 0200 44332211 09000000 00000000 02000000 FF"},
    };
    for (const auto& [make, bytes] : too_long) EXPECT_THAT([&] { make()->decode(hex(bytes)); }, cannot_read) << bytes;
}

TEST(udt_cmd, a_decoded_payload_stays_in_the_datagram) {
    const byte_vector datagram = hex("1027 70 0100 0200 44332211 09000000 00000000 02000000 ABCD EE");
    udt_cmd_s_data packet;
    packet.decode(datagram);
    EXPECT_EQ(packet.data, datagram.data() + udt_cmd_s_data::overhead);
    EXPECT_THAT(packet.payload(), testing::ElementsAre(0xAB, 0xCD));
}

TEST(udt_cmd, a_payload_in_place_is_neither_copied_nor_counted) {
    byte_vector buffer(udt_cmd_data::overhead + 2);
    buffer[udt_cmd_data::overhead] = 0xAB;
    buffer[udt_cmd_data::overhead + 1] = 0xCD;

    udt_cmd_data packet;
    packet.sequence = seq32(1);
    packet.packet_sequence = 4;
    packet.set_payload(const_bytes(buffer).subspan(udt_cmd_data::overhead));
    EXPECT_EQ(packet.encode(buffer, local_tag), udt_cmd_data::overhead);
    EXPECT_EQ(packet.size(), buffer.size());
    EXPECT_EQ(buffer, hex("1027 66 0000 0000 01020304 01000000 00000000 00000000 04000000 02000000 ABCD"));

    // Pointing elsewhere, the payload is copied behind the fields, where it must fit.
    const byte_vector payload = hex("ABCD");
    packet.set_payload(payload);
    byte_vector copy(packet.size());
    EXPECT_EQ(packet.encode(copy, local_tag), copy.size());
    EXPECT_EQ(copy, buffer);
    copy.pop_back();
    EXPECT_THAT([&] { packet.encode(copy, local_tag); }, cannot_write);
}

TEST(udt_cmd, ids_110_and_115_share_a_class_and_keep_their_id) {
    for (const packet_id id : {packet_id::s_syn, packet_id::ex_s_syn}) {
        udt_cmd_s_syn answer(id, udt_cmd_s_syn::flag_kind::answer, seq32(3), seq32(7));
        udt_cmd_s_syn received;
        received.decode(encoded(answer));
        EXPECT_EQ(received.id, id);
        EXPECT_EQ(udt_cmd_s_syn(received).id, id);
        EXPECT_EQ(received.ack_sequence, seq32(7));
    }
}

TEST(udt_cmd, the_sender_tag_is_the_elf_hash_of_signed_characters) {
    const std::pair<std::string_view, std::uint32_t> cases[] = {
        {"", 0},
        {"a", 0x61},
        {"abc", 0x6783},
        {"printf", 0x077905A6},
        {"0123456789abcdef", 0x09033456},
        {"0123456789abcdefXYZ", 0x09033456}, // only the first 16 count
        {"\x80", 0x0FFFFF70},                // not 0x80
        {"\xFF\xFE", 0x0FFFF01E},
    };
    for (const auto& [peer_id, tag] : cases) EXPECT_EQ(peer_id_hash(peer_id), tag) << peer_id;
}

} // namespace
} // namespace vantrel
