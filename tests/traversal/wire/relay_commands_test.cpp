#include "foundation/net/ip_address.h"
#include "support/signalling_cases.h"
#include "traversal/wire/relay_commands.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::make_case;
using test::wire_bytes;

constexpr std::uint32_t ten_0_0_1 = ip_address{{10, 0, 0, 1}}.network_order();
constexpr std::uint32_t one_2_3_4 = ip_address{{1, 2, 3, 4}}.network_order();

udt_relayer_query_response two_relayers() {
    udt_relayer_query_response answer;
    answer.sequence = 7;
    answer.relayers = {{"r1", ten_0_0_1, 5678, 3}, {"r2", one_2_3_4, 80, 0}};
    return answer;
}

constexpr std::string_view two_relayers_wire = "204E 33 07000000 00 00 02000000"
                                               " 29000000 'd2:CFi3e2:IPi16777226e2:PI2:r12:UPi5678ee'"
                                               " 27000000 'd2:CFi0e2:IPi67305985e2:PI2:r22:UPi80ee'";

udt_relay_command relay_command() {
    udt_relay_command command;
    command.relay_seq = 5;
    command.requestor_peer_id = "me";
    command.requestor_dummy_port = 0x0102;
    command.relayer_peer_id = "rl";
    command.relayer_dummy_port = 0x0304;
    return command;
}

udt_relay_command_response relay_command_response() {
    udt_relay_command_response response;
    response.relayer_dummy_port = 0x0304;
    response.passive_peer_id = "abc";
    return response;
}

udt_relay_data relay_data() {
    udt_relay_data data;
    data.destination = "abc";
    data.payload = "xy";
    return data;
}

TEST(relay_commands, have_their_wire_forms_and_dumps) {
    const test::signalling_case cases[] = {
        make_case(udt_relayer_query(1, "abc", "me"), "204E 32 01000000 0B000000 'd2:PI3:abce' 0A000000 'd2:PI2:mee'",
                  "sequence = 1\nremote_peer_id = abc\nrequestor_peer_id = me\n"),
        make_case(two_relayers(), two_relayers_wire,
                  "_sequence = 7\n_result = 0\n_rule = 0\nrelayers = {|r1 16777226:5678 3|r2 67305985:80 0|}\n"),
        make_case(udt_relayer_query_response(), "204E 33 00000000 00 00 00000000",
                  "_sequence = 0\n_result = 0\n_rule = 0\nrelayers = {|}\n"),
        make_case(udt_relay_request(9, 0x1234, "me", "abc", "3.17", 2, ten_0_0_1, 5678, 1),
                  "204E 34 09000000 3412 0A000000 'd2:PI2:mee'"
                  " 3B000000 'd2:CFi1e2:FI4:3.172:IPi16777226e2:LVi2e2:PI3:abc2:UPi5678ee'",
                  "relay_seq = 9\nrequestor_dummy_port = 4660\nrequestor_peer_id = me\nremote_peer_id = abc\n"
                  "remote_field_id = 3.17\nremote_level = 2\nremote_ip = 10.0.0.1\nremote_port = 5678\n"
                  "remote_capability = 1\n"),
        make_case(udt_relay_request_response(0x1234, udt_relay_request_response::relay_table_full), "204E 35 3412 11",
                  "requestor_dummy_port = 4660\nresult = 17\n"),
        make_case(relay_command(), "204E 36 05000000 0A000000 'd2:PI2:mee' 0201 0A000000 'd2:PI2:rle' 0403",
                  "relay_seq = 5\nrequestor_peer_id = me\nrequestor_dummy_port = 258\nrelayer_peer_id = rl\n"
                  "relayer_dummy_port = 772\n"),
        make_case(relay_command_response(), "204E 37 00 0403 0B000000 'd2:PI3:abce'",
                  "result = 0\nrelayer_dummy_port = 772\npassive_peer_id = abc\n"),
        make_case(relay_data(), "204E 38 03000000 'abc' 02000000 'xy'", "udt_relay_data"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump);
        test::expect_wire_form(c);
    }
}

TEST(relay_commands, a_default_request_presets_the_remote_field_and_level) {
    const udt_relay_request request;
    EXPECT_EQ(request.remote_field_id, "0.0.0.0");
    EXPECT_EQ(request.remote_level, 4U);
}

TEST(relay_commands, a_request_without_a_field_id_reads_an_empty_one) {
    udt_relay_request request;
    request.decode(wire_bytes("204E 34 09000000 3412 0A000000 'd2:PI2:mee' 0B000000 'd2:PI3:abce'"));
    EXPECT_EQ(request.remote_peer_id, "abc");
    EXPECT_EQ(request.remote_field_id, "");
    EXPECT_EQ(request.remote_level, 0U);
    EXPECT_TRUE(field_id_from_text(request.remote_field_id).empty());
}

TEST(relay_commands, a_relayer_count_that_the_bytes_cannot_hold_is_an_error) {
    const std::string_view lies[] = {
        "204E 33 07000000 00 00 FFFFFFFF",
        "204E 33 07000000 00 00 FFFFFFFF 00000000",
        "204E 33 07000000 00 00 03000000 29000000 'd2:CFi3e2:IPi16777226e2:PI2:r12:UPi5678ee'",
        "204E 33 07000000 00 00 40000000 29000000 'd2:CFi3e2:IPi16777226e2:PI2:r12:UPi5678ee'",
    };
    for (const std::string_view wire : lies) {
        SCOPED_TRACE(wire);
        udt_relayer_query_response answer = two_relayers();
        EXPECT_THROW(answer.decode(wire_bytes(wire)), codec_error);
    }
}

TEST(relay_commands, empty_records_and_trailing_bytes_are_read) {
    udt_relayer_query_response answer;
    answer.decode(wire_bytes("204E 33 07000000 01 00 02000000 00000000 00000000 FFFF"));
    EXPECT_EQ(answer.result, udt_relayer_query_response::no_relayer);
    EXPECT_EQ(answer.relayers, (std::vector<relayer_info>(2)));
}

} // namespace
} // namespace vantrel
