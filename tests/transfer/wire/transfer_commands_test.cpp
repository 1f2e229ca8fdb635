#include "foundation/net/ip_address.h"
#include "support/signalling_cases.h"
#include "transfer/wire/transfer_commands.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::make_case;
using test::wire_bytes;

constexpr std::uint32_t ten_0_0_1 = ip_address{{10, 0, 0, 1}}.network_order();

TEST(transfer_commands, have_their_wire_forms_and_dumps) {
    const test::signalling_case cases[] = {
        make_case(tcp_broker_command(1, 2, "abc", ten_0_0_1, 5678),
                  "204E 16 01000000 02000000 23000000 'd2:IPi16777226e2:PI3:abc2:TPi5678ee'",
                  "sequence = 1\nsession_id = 2\nrequestor_peer_id = abc\nrequestor_ip = 16777226\n"
                  "requestor_port = 5678\n"),
        make_case(rn_tcp_broker_command(UINT32_MAX, 0, "x", ip_address{{255, 255, 255, 255}}.network_order(), 65535),
                  "204E 1B FFFFFFFF 00000000 24000000 'd2:IPi4294967295e2:PI1:x2:TPi65535ee'",
                  "sequence = 4294967295\nsession_id = 0\nrequestor_peer_id = x\nrequestor_ip = 4294967295\n"
                  "requestor_port = 65535\n"),
        make_case(udp_broker_command(1, 2, "abc", ten_0_0_1, 5678),
                  "204E 20 01000000 02000000 23000000 'd2:IPi16777226e2:PI3:abc2:UPi5678ee'",
                  "sequence = 1\nsession_id = 2\nrequestor_peer_id = abc\nrequestor_ip = 16777226\n"
                  "requestor_port = 5678\n"),
        make_case(rn_udt_broker_command(), "204E 25 00000000 00000000 16000000 'd2:IPi0e2:PI0:2:UPi0ee'",
                  "sequence = 0\nsession_id = 0\nrequestor_peer_id = \nrequestor_ip = 0\nrequestor_port = 0\n"),
        make_case(udp_traversal_request_response(9, 0, ip_address{{192, 168, 1, 2}}.network_order(), 4000),
                  "204E 29 09000000 00 1A000000 'd2:IPi33663168e2:UPi4000ee'",
                  "sequence = 9\nresult = 0\nremote_ip = 33663168\nremote_port = 4000\n"),
        make_case(udp_traversal_command(3, "peer", ten_0_0_1, 81),
                  "204E 2A 03000000 22000000 'd2:IPi16777226e2:PI4:peer2:UPi81ee'",
                  "sequence = 3\nrequestor_peer_id = peer\nrequestor_ip = 16777226\nrequestor_port = 81\n"),
        // An empty peer id still has its entry.
        make_case(udp_traversal_hello(4, "", hello_side::answering), "204E 2B 04000000 08000000 'd2:PI0:e' 02",
                  "sequence = 4\nlocal_peer_id = \nflag = 2\n"),
        make_case(relay_packet_from_source(5, "src", "dst", "1.2", "\x01\xAB"),
                  "204E 3C 05000000 0B000000 'd2:PI3:srce' 14000000 'd2:FI3:1.22:PI3:dste' 02000000 01AB",
                  "sequence = 5\nsource_peer_id = src\ndest_peer_id = dst\ndest_field_id = 1.2\ndata = 01AB\n"),
        make_case(relay_packet_resp_to_source(6, 1), "204E 3D 06000000 01", "sequence = 6\nresult = 1\n"),
        make_case(relay_packet_to_dest(7, 8, "src", "hi"),
                  "204E 3E 07000000 08000000 0B000000 'd2:PI3:srce' 02000000 6869",
                  "sequence = 7\nsession_id = 8\nsource_peer_id = src\ndata = 6869\n"),
        make_case(relay_packet_resp_from_dest(7, 8, "src", relay_packet_resp_from_dest::delivered),
                  "204E 3F 07000000 08000000 0B000000 'd2:PI3:srce' 00",
                  "sequence = 7\nsession_id = 8\nsource_peer_id = src\nresult = 0\n"),
        make_case(udp_detect_cmd(0x01020304), "204E 40 04030201", "sequence = 16909060\n"),
        make_case(udp_detect_cmd_resp(0x01020304), "204E 41 04030201", "ack_sequence = 16909060\n"),
        // The keys go out sorted, whatever the order of the fields.
        make_case(tcp_relay_request("me", "you", "1.2.3", 4, ten_0_0_1, 80, 81, 7),
                  "204E 48 0A000000 'd2:PI2:mee' 42000000 "
                  "'d2:CFi7e2:FI5:1.2.32:IPi16777226e2:LVi4e2:PI3:you2:TPi80e2:UPi81ee'",
                  "requestor_peer_id = me\nremote_peer_id = you\nremote_field_id = 1.2.3\nremote_level = 4\n"
                  "remote_ip = 16777226\nremote_tcp_port = 80\nremote_udp_port = 81\nremote_capability = 7\n"),
        make_case(tcp_relay_request_response(2), "204E 49 02", "_result = 2\n"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump);
        test::expect_wire_form(c);
    }
}

template <class Command>
std::string decoded(Command command, std::string_view wire) {
    command.decode(wire_bytes(wire));
    return command.to_string();
}

TEST(transfer_commands, read_what_is_missing_or_no_bencoding_as_empty) {
    const tcp_broker_command filled(1, 2, "abc", ten_0_0_1, 5678);
    const std::pair<std::string, std::string_view> cases[] = {
        {decoded(filled, "204E 16 01000000 02000000 12000000 'd2:PI1:x2:TP3:abce'"),
         "sequence = 1\nsession_id = 2\nrequestor_peer_id = x\nrequestor_ip = 0\nrequestor_port = 0\n"},
        {decoded(filled, "204E 16 01000000 02000000 05000000 'li1ee'"),
         "sequence = 1\nsession_id = 2\nrequestor_peer_id = \nrequestor_ip = 0\nrequestor_port = 0\n"},
        {decoded(filled, "204E 16 01000000 02000000 0A000000 'd2:PI3:abc'"),
         "sequence = 1\nsession_id = 2\nrequestor_peer_id = \nrequestor_ip = 0\nrequestor_port = 0\n"},
        {decoded(filled, "204E 16 01000000 02000000 00000000"),
         "sequence = 1\nsession_id = 2\nrequestor_peer_id = \nrequestor_ip = 0\nrequestor_port = 0\n"},
        // A port keeps the bits that fit.
        {decoded(filled, "204E 16 01000000 02000000 14000000 'd2:TPi65617e2:PI1:xe'"),
         "sequence = 1\nsession_id = 2\nrequestor_peer_id = x\nrequestor_ip = 0\nrequestor_port = 81\n"},
        {decoded(relay_packet_to_dest(), "204E 3E 07000000 08000000 03000000 'xyz' 02000000 6869"),
         "sequence = 7\nsession_id = 8\nsource_peer_id = \ndata = 6869\n"},
    };
    for (const auto& [dump, expected] : cases) EXPECT_EQ(dump, expected);
}

TEST(transfer_commands, a_dictionary_cannot_claim_more_than_the_datagram) {
    for (const char* wire : {"204E 2B 04000000 FFFFFFFF 'd2:PI0:e' 02", "204E 2B 04000000 09000000 'd2:PI0:e'"})
        EXPECT_THROW(udp_traversal_hello().decode(wire_bytes(wire)), codec_error) << wire;
}

} // namespace
} // namespace vantrel
