#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/servers/server_dials.h"
#include "overlay/servers/server_sn_session.h"
#include "overlay/stats/network_event_recorder.h"
#include "support/adapter_fixture.h"
#include "transfer/connection/passive_connection_dispatcher.h"
#include "transfer/routing/routing_fixture.h"
#include "transfer/routing/server_sn_message_receiver.h"
#include "transfer/wire/transfer_commands.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

class datagram_sink final : public datagram_link {
public:
    int send_to(const_bytes datagram, ip_endpoint /*destination*/) override {
        return static_cast<int>(datagram.size());
    }
};

class broker_commands final : public broker_command_sink {
public:
    void on_broker_command(const std::string& peer_id, std::uint32_t /*ip*/, std::uint16_t port,
                           std::uint32_t /*sequence*/, std::uint32_t /*session_id*/, std::uint8_t reliable_udp,
                           std::uint8_t reverse) override {
        heard.push_back(peer_id + ':' + std::to_string(port) + ':' + std::to_string(reliable_udp) +
                        std::to_string(reverse));
    }
    std::vector<std::string>& heard;
    explicit broker_commands(std::vector<std::string>& record) : heard(record) {}
};

using test::traversal_command;
constexpr std::string_view tcp_broker_command =
    "204E 16 07000000 08000000 23000000 'd2:IPi16777226e2:PI3:abc2:TPi5678ee'";
// The relay server's calls back, to be made over TCP and over reliable UDP.
constexpr std::string_view rn_tcp_broker_command =
    "204E 1B 07000000 08000000 23000000 'd2:IPi16777226e2:PI3:abc2:TPi5678ee'";
constexpr std::string_view rn_udt_broker_command =
    "204E 25 07000000 08000000 23000000 'd2:IPi16777226e2:PI3:abc2:UPi5678ee'";

class server_sn_routing : public test::routing_fixture<datagram_sink> {
protected:
    server_sn_routing() { registry().set_broker_disposer(std::make_unique<broker_commands>(brokered)); }

    void through_link(std::string_view written) {
        const test::byte_vector bytes = test::wire_bytes(written);
        receiver.on_message(bytes.data(), static_cast<std::uint32_t>(bytes.size()), {});
    }
    std::vector<std::string> brokered;
    ServerSnMessageReceiver receiver;
};

TEST_F(server_sn_routing, routes_commands_like_their_datagram_twins) {
    through_link(traversal_command);
    arrive(traversal_command);
    EXPECT_EQ(punching(), 2U) << "one for each way it came";

    through_link(tcp_broker_command);
    through_link(rn_tcp_broker_command);
    through_link(rn_udt_broker_command);
    EXPECT_EQ(brokered, (std::vector<std::string>{"abc:5678:00", "abc:5678:01", "abc:5678:11"}));
}

TEST_F(server_sn_routing, drops_other_versions_unknown_ids_and_what_does_not_decode) {
    for (const std::string_view written : {
             "A861 2A 07000000 23000000 'd2:IPi16777226e2:PI3:abc2:UPi5678ee'", // version 25000
             "1F4E 2A 07000000 23000000 'd2:IPi16777226e2:PI3:abc2:UPi5678ee'", // version 19999
             "204E 2A 07000000 23000000 'd2:IP'",                               // cut short
             "204E 2B 07000000",                                                // a hello
             "204E",
         })
        through_link(written);
    receiver.on_message(nullptr, 3, {});
    EXPECT_EQ(punching(), 0U);
}

class recording_acceptor final : public p2p_connection_acceptor {
public:
    std::uint32_t priority() override { return 0; }
    bool recognise(const_bytes /*first_bytes*/) override { return false; }
    void accept(std::unique_ptr<p2p_connection> /*connection*/) override {}
    void packet(std::string_view data) override { packets.emplace_back(data); }
    std::vector<std::string> packets;
};

/// The node is logged in to one server SN, whose end the test plays.
class relayed_packets : public test::adapter_fixture {
protected:
    relayed_packets() {
        overlay::netid& own = GetLocalNodeInfo().global_netid;
        own.field = {1, 0, 4};
        own.level = 2;
        own.peerid = "0123456789ABCDEF";
        test::store_servers({test::server_at(1)}, {});
        ServerSnSession::Instance(dials.maker()).Start();
        ZrP2pNetworkInterface::Instance();
        EXPECT_TRUE(run_until([&] { return !dials.made.empty() && dials.made[0].next_command(); })) << "login";
        passive_connection_dispatcher::create();
    }
    ~relayed_packets() override {
        passive_connection_dispatcher::destroy();
        ServerSnSession::Destroy();
        ZrP2pNetworkInterface::Destroy();
        run_until_idle();
        NetworkEventRecorder::Destroy();
        P2pNetWorkSetting::destroy();
        UniqIDGenerator::destroy();
        LocalNodeInfo::destroy();
    }

    void arrive(std::string_view written) {
        const test::byte_vector bytes = test::wire_bytes(written);
        receiver.on_message(bytes.data(), static_cast<std::uint32_t>(bytes.size()), test::server_at(1).ipport(0));
    }
    /// The next payload that the node sent to its server SN, or nothing within the time that it has.
    std::optional<std::string> answered() {
        std::optional<std::string> payload;
        std::ignore = run_until([&] { return bool(payload = dials.made[0].next_payload()); });
        return payload;
    }

    test::server_dials dials;
    ServerSnMessageReceiver receiver;
};

TEST_F(relayed_packets, are_delivered_by_number_and_answered_with_result_0_even_with_nobody_to_take_them) {
    recording_acceptor acceptor;
    const std::uint32_t number = passive_connection_dispatcher::instance()->register_acceptor(acceptor);
    ASSERT_EQ(number, 10000U);
    // Sequence 5, session 6, from "src", for 10000: "hi".
    arrive("204E 3E 05000000 06000000 0B000000 'd2:PI3:srce' 15000000 'd2:aii10000e2:da2:hie'");
    EXPECT_EQ(acceptor.packets, std::vector<std::string>{"hi"});
    const std::optional<std::string> answer = answered();
    ASSERT_TRUE(answer);
    EXPECT_EQ(test::byte_vector(answer->begin(), answer->end()),
              test::wire_bytes("204E 3F 05000000 06000000 0B000000 'd2:PI3:srce' 00"));

    // No "ai": number 0, which nobody has.
    arrive("204E 3E 08000000 09000000 0B000000 'd2:PI3:srce' 09000000 'd2:da1:xe'");
    EXPECT_EQ(acceptor.packets.size(), 1U);
    const std::optional<std::string> second = answered();
    ASSERT_TRUE(second);
    EXPECT_EQ(test::byte_vector(second->begin(), second->end()),
              test::wire_bytes("204E 3F 08000000 09000000 0B000000 'd2:PI3:srce' 00"));
}

TEST_F(relayed_packets, that_are_cut_short_or_carry_no_dictionary_are_dropped_unanswered) {
    arrive("204E 3E 05000000 06000000 0B000000 'd2:PI3:srce' 15000000 'd2:aii10000e2:da2:hi"); // cut short
    arrive("204E 3E 05000000 06000000 0B000000 'd2:PI3:srce' 02000000 'hi'");
    run_until_idle();
    EXPECT_FALSE(dials.made[0].next_payload());
}

} // namespace
} // namespace vantrel
