#include "foundation/net/ip_address.h"
#include "support/signalling_cases.h"
#include "traversal/wire/traversal_commands.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::make_case;
using test::wire_bytes;

constexpr std::uint32_t ten_0_0_1 = ip_address{{10, 0, 0, 1}}.network_order();

TEST(traversal_commands, have_their_wire_forms_and_dumps) {
    const test::signalling_case cases[] = {
        make_case(udp_traversal_request(1, "abc", "me"),
                  "204E 28 01000000 0B000000 'd2:PI3:abce' 0A000000 'd2:PI2:mee'",
                  "sequence = 1\nremote_peer_id = abc\nrequestor_peer_id = me\n"),
        make_case(udp_traversal_request(), "204E 28 00000000 08000000 'd2:PI0:e' 08000000 'd2:PI0:e'",
                  "sequence = 0\nremote_peer_id = \nrequestor_peer_id = \n"),
        make_case(udp_broker_request(2, "abc", "me", ten_0_0_1, 5678),
                  "204E 1E 02000000 0B000000 'd2:PI3:abce' 22000000 'd2:IPi16777226e2:PI2:me2:UPi5678ee'",
                  "sequence = 2\nremote_peer_id = abc\nrequestor_peer_id = me\nrequestor_ip = 16777226\n"
                  "requestor_port = 5678\n"),
        make_case(tcp_broker_request(2, "abc", "me", ten_0_0_1, 5678),
                  "204E 14 02000000 0B000000 'd2:PI3:abce' 22000000 'd2:IPi16777226e2:PI2:me2:TPi5678ee'",
                  "sequence = 2\nremote_peer_id = abc\nrequestor_peer_id = me\nrequestor_ip = 16777226\n"
                  "requestor_port = 5678\n"),
        make_case(udp_broker_hello(3, 0x01020304), "204E 21 03000000 04030201",
                  "sequence = 3\nsession_id = 16909060\n"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump);
        test::expect_wire_form(c);
    }
}

TEST(traversal_commands, a_port_under_another_key_reads_as_0) {
    const std::string_view without_udp_port = "204E 1E 02000000 0B000000 'd2:PI3:abce' 13000000 'd2:IPi1e2:TPi5678ee'";
    udp_broker_request udp;
    udp.decode(wire_bytes(without_udp_port));
    EXPECT_EQ(udp.requestor_ip, (ip_address{{1, 0, 0, 0}}.network_order()));
    EXPECT_EQ(udp.requestor_port, 0);

    const std::string_view without_tcp_port = "204E 14 02000000 0B000000 'd2:PI3:abce' 13000000 'd2:IPi1e2:UPi5678ee'";
    tcp_broker_request tcp;
    tcp.decode(wire_bytes(without_tcp_port));
    EXPECT_EQ(tcp.remote_peer_id, "abc");
    EXPECT_EQ(tcp.requestor_port, 0);
}

} // namespace
} // namespace vantrel
