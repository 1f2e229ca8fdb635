#include "overlay/wire/server_sn_command.h"
#include "support/hex.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::hex;

TEST(commandsessionpacked, carries_its_payload_behind_the_header_and_reads_back) {
    commandsessionpacked packed(305, "abc");
    test::byte_vector bytes(packed.size());
    EXPECT_EQ(packed.encode(bytes), 21U);
    EXPECT_EQ(bytes, hex("64000000 31010000 09000000 6400 03000000 616263"));
    EXPECT_EQ(packed.to_string(), "data len:3\ndata in hex: 616263\n");

    commandsessionpacked read;
    read.decode(bytes);
    EXPECT_EQ(read.sequence, 305U);
    EXPECT_EQ(read.length, 9U);
    EXPECT_EQ(read.data, "abc");
}

TEST(commandsessionpacked, does_not_run_past_a_short_buffer_either_way) {
    commandsessionpacked packed(1, "abc");
    test::byte_vector short_buffer(20);
    EXPECT_THROW(packed.encode(short_buffer), codec_error);

    const test::byte_vector truncated = hex("64000000 31010000 09000000 6400 05000000 6162");
    commandsessionpacked read;
    EXPECT_THROW(read.decode(truncated), codec_error);
    EXPECT_EQ(read.sequence, 305U);
    EXPECT_EQ(read.data, "");
}

} // namespace
} // namespace vantrel
