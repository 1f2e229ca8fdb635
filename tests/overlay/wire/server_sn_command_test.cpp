#include "overlay/wire/server_sn_command.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <memory>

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

overlay::netid sample_netid() {
    overlay::netid id;
    id.field = {1, 2};
    id.level = 1;
    id.peerid = "0123456789ABCDEF";
    id.add_ipport({0x04030201, 8888, 8889}); // 1.2.3.4
    return id;
}

TEST(commandkeepalive, is_the_bare_header) {
    commandkeepalive keepalive(305);
    test::byte_vector bytes(keepalive.size());
    EXPECT_EQ(keepalive.encode(bytes), 14U);
    EXPECT_EQ(bytes, hex("64000000 31010000 02000000 6F00"));
    EXPECT_EQ(keepalive.to_string(), "");
}

TEST(commandlogin, nests_the_netid_behind_its_size_and_reads_back_on_the_server_side) {
    commandlogin login(7, sample_netid(), 3, 4);
    EXPECT_EQ(login.body_size(), 61U);
    const auto bytes = encode_server_sn_command(login);
    EXPECT_EQ(login.length, 63U);
    EXPECT_EQ(bytes, hex("64000000 07000000 3F000000 6700"
                         "31000000 02000000 01000000 02000000 01"
                         "10000000 30313233343536373839414243444546"
                         "01000000 08000000 01020304 B822 B922"
                         "0300 0400 00000000"));
    EXPECT_EQ(login.to_string(), "m_netid:netid={[1.2],1,0123456789ABCDEF,[1.2.3.4,8888,8889 ]}\n"
                                 "m_serversn_version:3\nm_relaysn_version:4\n");

    const auto read = make_command_from_node(bytes);
    ASSERT_NE(read, nullptr);
    const auto& back = dynamic_cast<const commandlogin&>(*read);
    EXPECT_FALSE(back.ended_early);
    EXPECT_EQ(back.netid.addresses.size(), 1U);
    EXPECT_EQ(back.netid.ipport(0), sample_netid().ipport(0));
    EXPECT_EQ(back.netid.peerid, "0123456789ABCDEF");
    EXPECT_EQ(back.relaysn_version, 4U);
    EXPECT_EQ(make_server_sn_command(bytes), nullptr) << "a node does not take a login";
}

commandgetconfigresp sample_config() {
    commandgetconfigresp resp(9);
    resp.serversn_version = 5;
    resp.serversn_list = {sample_netid(), sample_netid()};
    resp.serversn_domain = {{0, 10, 1}, {11, 20, 2}};
    resp.relaysn_version = 6;
    overlay::relaysninfo relay;
    relay.relay_sn = sample_netid();
    relay.first_bigfieldid = 1;
    relay.second_bigfieldid = 2;
    resp.relaysn_list = {relay};
    resp.relaysn_domain = {{0, 100, 1}};
    return resp;
}

TEST(commandgetconfigresp, carries_both_lists_and_their_tables) {
    commandgetconfigresp resp = sample_config();
    const auto bytes = encode_server_sn_command(resp);
    const auto read = make_server_sn_command(bytes);
    ASSERT_NE(read, nullptr);
    const auto& back = dynamic_cast<const commandgetconfigresp&>(*read);
    EXPECT_FALSE(back.ended_early);
    EXPECT_EQ(back.serversn_version, 5U);
    EXPECT_EQ(back.serversn_list.size(), 2U);
    EXPECT_EQ(back.serversn_domain, resp.serversn_domain);
    EXPECT_EQ(back.relaysn_version, 6U);
    ASSERT_EQ(back.relaysn_list.size(), 1U);
    EXPECT_EQ(back.relaysn_list[0].second_bigfieldid, 2U);
    EXPECT_EQ(back.relaysn_list[0].relay_sn.peerid, "0123456789ABCDEF");
    EXPECT_EQ(back.relaysn_domain, resp.relaysn_domain);
    EXPECT_EQ(back.to_string(), resp.to_string());
    EXPECT_NE(back.to_string().find("m_serversn_domain:\n[0-10], 1\n[11-20], 2\nm_relaysn_version = 6\n"),
              std::string::npos);
}

TEST(commandgetconfigresp, a_result_other_than_zero_ends_the_body) {
    const auto read = make_server_sn_command(hex("64000000 01000000 03000000 6600 01"));
    ASSERT_NE(read, nullptr);
    const auto& back = dynamic_cast<const commandgetconfigresp&>(*read);
    EXPECT_FALSE(back.ended_early);
    EXPECT_EQ(back.result, 1U);
    EXPECT_TRUE(back.serversn_list.empty());
}

TEST(commandgetconfigresp, a_body_that_ends_early_is_marked_so_at_every_cut) {
    const auto whole = encode_server_sn_command(*std::make_unique<commandgetconfigresp>(sample_config()));
    for (std::size_t cut = SsnBaseCmd::header_size; cut < whole.size(); ++cut) {
        const auto read = make_server_sn_command(std::span(whole).first(cut));
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->ended_early) << cut;
    }
}

TEST(commandgetconfigresp, a_count_beyond_the_bytes_left_fails_before_it_allocates) {
    // result 0, version 1, then a server SN count of 0x10000000 with nothing behind it.
    const auto read = make_server_sn_command(hex("64000000 01000000 09000000 6600 00 0100 00000010"));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->ended_early);
    EXPECT_TRUE(dynamic_cast<const commandgetconfigresp&>(*read).serversn_list.empty());
}

TEST(make_server_sn_command, makes_only_what_a_node_receives_from_a_whole_header) {
    EXPECT_EQ(make_server_sn_command(hex("64000000 01000000 02000000 66")), nullptr);
    EXPECT_EQ(make_server_sn_command(hex("64000000 01000000 02000000 6800")), nullptr); // 104
    const auto update = make_server_sn_command(hex("64000000 01000000 06000000 6C00 0200 0300"));
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->to_string(), "m_ssnVersion = 2\nm_rsnVersion = 3\n");
    const auto answer = make_server_sn_command(hex("64000000 01000000 03000000 6E00 00"));
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->ended_early) << "the count is missing";
    EXPECT_EQ(answer->to_string(), "m_result = 0\nm_netidList: \n");
}

} // namespace
} // namespace vantrel
