#include "overlay/wire/command_factory.h"
#include "support/hex.h"

#include <gmock/gmock.h>

namespace vantrel::overlay {
namespace {

using test::byte_vector;
using test::hex;

TEST(command_name, names_the_overlay_ids_and_nothing_else) {
    EXPECT_EQ(command_name(256), "COMMAND_QUERY_FIELD");
    EXPECT_EQ(command_name(263), "COMMAND_RELAY_GET_SN_RESP");
    EXPECT_EQ(command_name(273), "COMMAND_IS_MSG_NEED_RESP");
    EXPECT_EQ(command_name(280), "COMMAND_CHANGE_SN");
    EXPECT_EQ(command_name(255), "Unknown Cmd");
    EXPECT_EQ(command_name(281), "Unknown Cmd");
    EXPECT_EQ(command_name(0), "Unknown Cmd");
}

/// A header alone: version, sequence, the length of the 2 bytes after it, and the id.
byte_vector bare_header(std::uint16_t id) {
    byte_vector bytes = hex("00000000 00000000 02000000");
    bytes.push_back(static_cast<std::uint8_t>(id));
    bytes.push_back(static_cast<std::uint8_t>(id >> 8));
    return bytes;
}

TEST(command_factory, builds_the_commands_that_a_node_receives) {
    for (std::uint16_t id = 259; id <= 280; ++id) {
        if (id == 263 || id == 276 || id == 277) continue;
        const auto command = make_command(bare_header(id));
        ASSERT_NE(command, nullptr) << id;
        EXPECT_EQ(command->present_count(), 4U) << id; // the fields after the header are missing, which is allowed
        byte_vector bytes(command->byte_size());
        ASSERT_TRUE(command->serialize(bytes));
        EXPECT_EQ(bytes[12] | bytes[13] << 8, id);
    }
    const auto relayed = make_command(hex("00000000 00000000 04000000 07010000"));
    ASSERT_NE(relayed, nullptr);
    EXPECT_EQ(relayed->descriptor().class_name(), "commandrelaygetsnresp");
}

TEST(command_factory, builds_nothing_for_short_bytes_or_other_ids) {
    EXPECT_EQ(make_command(hex("00000000 00000000 02000000 04")), nullptr); // 13 bytes
    for (const std::uint16_t id : std::initializer_list<std::uint16_t>{0, 255, 256, 257, 258, 276, 277, 281, 0xFFFF})
        EXPECT_EQ(make_command(bare_header(id)), nullptr) << id;
    // 263 with a u16 id breaks off inside its u32 id.
    EXPECT_EQ(make_command(bare_header(263)), nullptr);
}

TEST(command_factory, builds_nothing_from_a_cut_off_command) {
    // A handshake answer with result 0 whose own netid claims 13 bytes but holds 4.
    const std::string head = "00000000 00000000 16000000 0901 00 01 02";
    const auto whole = make_command(hex(head + "0D000000 00000000 00 00000000 00000000"));
    ASSERT_NE(whole, nullptr);
    const auto& answer = dynamic_cast<const commandhandshakeresp&>(*whole);
    EXPECT_EQ(answer.capability, 1);
    EXPECT_EQ(answer.bandwidth, 2);

    EXPECT_EQ(make_command(hex("00000000 00000000 0D000000 0901 00 01 02 0D000000 00000000")), nullptr);
    // A cut inside a number, and a header that claims more than it brings.
    EXPECT_EQ(make_command(hex("00000000 00000000 04000000 0601 0000")), nullptr);
    EXPECT_EQ(make_command(hex("00000000 00000000 09000000 0E01 01")), nullptr);
    // A message list that claims more elements than it holds.
    EXPECT_EQ(make_command(hex("00000000 00000000 0A000000 0A01 02000000 05000000")), nullptr);
}

TEST(command_factory, peeks_at_the_header) {
    EXPECT_EQ(peek_command_id(hex("00000000 00000000 02000000 0801")), 264);
    EXPECT_EQ(peek_command_id(hex("00000000 00000000 02000000 08")), std::nullopt);
    EXPECT_EQ(peek_command_length(hex("00000000 00000000 78563412")), 0x1234'5678U);
    EXPECT_EQ(peek_command_length(hex("00000000 00000000 785634")), 0U);
}

TEST(dump_message, chooses_by_class) {
    EXPECT_EQ(dump_message(nullptr), "");

    netid id;
    id.peerid = "P";
    EXPECT_EQ(dump_message(&id), "netid={[],0,P,[]}");
    const intarray list{4, 5};
    EXPECT_EQ(dump_message(&list), "[ 4 5 ]");

    commandsnjoin join;
    EXPECT_EQ(dump_message(&join), dump(join));

    commandpromoteresp answer; // no dump of its own
    answer.result = 1;
    EXPECT_EQ(dump_message(&answer), "commandpromoteresp={version=0,sequence=0,length=0,commandid=270,result=1}");
}

} // namespace
} // namespace vantrel::overlay
