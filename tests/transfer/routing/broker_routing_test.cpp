#include "support/hex.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "traversal/broker/broker_fixture.h"
#include "traversal/broker/udp_broker_strategy.h"

#include <gmock/gmock.h>

#include <mutex>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::hex;

constexpr ip_endpoint sn{{{198, 18, 0, 1}}, 7001};

class broker_routing : public test::broker_fixture {
protected:
    broker_routing() {
        registry().set_sn_sender_check([](ip_endpoint sender) { return sender == sn; });
    }

    static void arrive(const_bytes datagram, ip_endpoint from) {
        const std::scoped_lock held(transfer_layer_lock());
        udp_data_handler_imp::dispatch(from, datagram, cipher_type::plain);
    }

    static std::size_t passive_strategies() { return registry().passive_strategy_count(passive_set::broker); }
};

// Sequence 7, session 0, requester "req" at 10.0.0.9:4000 (the integer is the address's four bytes read little-end
// first).
const test::byte_vector command_from_sn = [] {
    test::byte_vector bytes = hex("204E 20 07000000 00000000 24000000");
    const std::string_view requester = "d2:IPi150994954e2:PI3:req2:UPi4000ee";
    bytes.insert(bytes.end(), requester.begin(), requester.end());
    return bytes;
}();

TEST_F(broker_routing, every_broker_command_makes_a_passive_strategy_that_says_hello_to_the_requester) {
    arrive(command_from_sn, sn);
    EXPECT_EQ(passive_strategies(), 1U);
    ASSERT_EQ(link.sent.size(), 1U);
    EXPECT_EQ(link.sent[0].destination, (ip_endpoint{{{10, 0, 0, 9}}, 4000})); // the command's address, not the SN's
    EXPECT_EQ(link.sent[0].bytes, hex("901F 204E 21 07000000 00000000"));

    arrive(command_from_sn, sn); // repeated: answered anew
    EXPECT_EQ(passive_strategies(), 2U);
    EXPECT_EQ(link.sent.size(), 2U);

    test::byte_vector cut_off = command_from_sn;
    cut_off.resize(cut_off.size() - 2);
    arrive(cut_off, sn);
    arrive(command_from_sn, {{{198, 18, 0, 2}}, 7001}); // from a host that is no SN of this node
    EXPECT_EQ(passive_strategies(), 2U);

    run_timers_for(6000ms);
    EXPECT_EQ(passive_strategies(), 0U);
    EXPECT_EQ(link.sent.size(), 6U);
}

// Both ends in one node: the test plays the SN, which passes the request on with the address it came from.
TEST_F(broker_routing, the_requesters_session_travels_through_the_command_and_back_in_the_hello) {
    struct owner final : udp_make_peer_reachable_event_handler {
        void on_passive_reachable(ip_endpoint, const connect_request&) override {}
        void on_reachable(ip_endpoint, seq32, std::uint32_t, const connection_key&) override {}
        void on_reachable(ip_endpoint peer, const std::string&) override { reached.push_back(peer); }
        void on_reachable(const std::string&) override {}
        void on_unreachable(std::uint32_t code) override { failures.push_back(code); }
        std::vector<ip_endpoint> reached;
        std::vector<std::uint32_t> failures;
    } requester_owner;
    net_address remote;
    remote.peer_id = "remote-peer-0001";
    udp_broker_strategy requester(remote, 0);
    requester.set_event_handler(&requester_owner);
    requester.start();
    net_address sn_record;
    sn_record.ip = "198.18.0.1";
    sn_record.udp_port = sn.port;
    {
        const std::scoped_lock held(transfer_layer_lock());
        static_cast<peer_sn_getter_event_handler&>(requester).on_sn_list({sn_record});
    }
    const std::vector<udp_broker_request> requests = link.requests_to(sn);
    ASSERT_EQ(requests.size(), 1U);

    constexpr ip_endpoint requester_nat{{{198, 18, 5, 5}}, 30000};
    test::byte_vector command(256);
    command.resize(udp_broker_command(requests[0].sequence, 0, requests[0].requestor_peer_id,
                                      requester_nat.ip.network_order(), requester_nat.port)
                       .encode(command));
    arrive(command, sn);
    ASSERT_EQ(link.sent.back().destination, requester_nat);

    constexpr ip_endpoint remote_nat{{{198, 18, 6, 6}}, 31000};
    const test::byte_vector hello(link.sent.back().packet().begin(), link.sent.back().packet().end());
    arrive(hello, remote_nat);
    EXPECT_THAT(requester_owner.reached, testing::ElementsAre(remote_nat));
    EXPECT_TRUE(requester_owner.failures.empty());
    requester.stop();
}

// The disposer is told how to connect back: 22 by TCP to the requester, 27 by TCP and 37 by reliable UDP to a relay
// server, which takes the handshake wrapped.
TEST_F(broker_routing, broker_commands_reach_the_disposer_with_their_flags) {
    struct recording_sink final : broker_command_sink {
        explicit recording_sink(std::vector<std::string>& calls) : calls_(calls) {}
        void on_broker_command(const std::string& peer_id, std::uint32_t ip, std::uint16_t port, std::uint32_t sequence,
                               std::uint32_t session_id, std::uint8_t reliable_udp, std::uint8_t reverse) override {
            calls_.push_back(peer_id + " " + ip_to_string(ip_address::from_network_order(ip)) + ":" +
                             std::to_string(port) + " " + std::to_string(sequence) + "/" + std::to_string(session_id) +
                             " udp " + std::to_string(reliable_udp) + " reverse " + std::to_string(reverse));
        }
        std::vector<std::string>& calls_;
    };
    std::vector<std::string> calls;
    registry().set_broker_disposer(std::make_unique<recording_sink>(calls));
    const std::uint32_t relay_ip = ip_address{{10, 0, 0, 9}}.network_order();
    constexpr ip_endpoint from_server_sn_link{};

    registry().on_tcp_broker_command(sn, tcp_broker_command(7, 8, "req", relay_ip, 4000));
    registry().on_rn_tcp_broker_command(from_server_sn_link, rn_tcp_broker_command(9, 10, "relay", relay_ip, 4001));
    registry().on_rn_udt_broker_command(from_server_sn_link, rn_udt_broker_command(11, 12, "relay", relay_ip, 4002));
    EXPECT_THAT(calls, testing::ElementsAre("req 10.0.0.9:4000 7/8 udp 0 reverse 0",
                                            "relay 10.0.0.9:4001 9/10 udp 0 reverse 1",
                                            "relay 10.0.0.9:4002 11/12 udp 1 reverse 1"));
    registry().set_broker_disposer(nullptr);
}

} // namespace
} // namespace vantrel
