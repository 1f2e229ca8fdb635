#include "foundation/text/conversions.h"
#include "support/hex.h"
#include "transfer/wire/extra_cmd.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::byte_vector;
using test::hex;

enum class outcome : std::uint8_t { found = 0, unknown = 65 };

struct sample_command final : signalling_command<sample_command, command_id::udt_relay_data> {
    outcome result{};
    std::uint16_t reserved{};
    std::string name, data;
    xbitmap seen;

    static void fields(auto& self, auto& visit) {
        visit("result", self.result);
        if (self.result != outcome::found) return;
        visit(not_dumped, self.reserved);
        visit("name", self.name);
        visit("data", self.data, [](std::string_view bytes) { return bytes_to_hex(bytes_of(bytes)); });
        visit("seen", self.seen);
    }
};

constexpr std::string_view full_sample = "204E 38 00 3412 02000000 6869 02000000 01AB 03000000 A0";

byte_vector encoded(const extra_cmd& command) {
    byte_vector bytes(command.size());
    EXPECT_EQ(command.encode(bytes), bytes.size());
    return bytes;
}

TEST(extra_cmd, a_bare_command_is_its_header) {
    EXPECT_EQ(encoded(extra_cmd(command_id::udp_detect_cmd)), hex("204E 40"));
    EXPECT_EQ(encoded(sample_command()), hex("204E 38 00 0000 00000000 00000000 00000000"));
}

TEST(extra_cmd, one_list_of_fields_gives_size_encoding_decoding_and_dump) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {full_sample, "result = 0\nname = hi\ndata = 01AB\nseen = {.0.2.}\n"},
        {"214E 07 41", "result = 65\n"},
    };
    for (const auto& [bytes, dump] : cases) {
        sample_command command;
        command.decode(hex(bytes));
        EXPECT_EQ(command.to_string(), dump);
        EXPECT_EQ(encoded(command), hex(bytes));
    }
}

TEST(extra_cmd, every_shorter_buffer_is_an_error) {
    const byte_vector whole = hex(full_sample);
    sample_command command;
    command.decode(whole);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        byte_vector cut(whole.data(), whole.data() + size);
        EXPECT_THROW(sample_command().decode(cut), codec_error) << size;
        EXPECT_THROW(command.encode(cut), codec_error) << size;
    }
}

} // namespace
} // namespace vantrel
