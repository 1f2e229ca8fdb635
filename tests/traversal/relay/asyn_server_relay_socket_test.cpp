#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/servers/server_dials.h"
#include "overlay/servers/server_sn_session.h"
#include "support/adapter_fixture.h"
#include "support/signalling_cases.h"
#include "transfer/runtime/local_node.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/relay/asyn_server_relay_socket.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr io_result accepted{};
constexpr io_result refused{.error = 10001};
constexpr io_result silent{.error = 10002};

std::string response(std::uint8_t result) {
    return std::string(text_of(test::encoded(tcp_relay_request_response(result))));
}

class server_relay_socket : public test::adapter_fixture {
protected:
    server_relay_socket() {
        set_local_peer_id("LOCALPEER0000001");
        set_udp_enabled(true);
        peer.peer_id = "REMOTEPEER000002";
        peer.field_id = {1, 2, 3};
        peer.level = 2;
        peer.ip = "10.0.0.1";
        peer.tcp_port = 0x1234;
        peer.udp_port = 0x5678;
    }
    ~server_relay_socket() override {
        socket.reset();
        ServerSnSession::Destroy();
        ZrP2pNetworkInterface::Destroy();
        run_until_idle();
    }

    void know_relays(const std::vector<overlay::netid>& relays) {
        test::store_servers({}, relays);
        ServerSnSession::Instance();
        ZrP2pNetworkInterface::Instance();
    }

    /// Connects and waits for the request at the relay server.
    test::server_dial& connect_and_hear_request() {
        socket = std::make_unique<asyn_server_relay_socket>(peer, dials.maker());
        socket->connect(connecting, "ignored", 1, 0);
        EXPECT_TRUE(run_until([&] { return !dials.made.empty() && (request = dials.made.back().next_payload()); }));
        return dials.made.back();
    }

    net_address peer;
    test::server_dials dials;
    std::unique_ptr<asyn_server_relay_socket> socket;
    asyn_io_operation& connecting = room_for(0);
    std::optional<std::string> request;
};

TEST_F(server_relay_socket, asks_the_relay_server_for_the_peer_in_one_session_packed_request) {
    know_relays({test::server_at(1)});
    test::server_dial& dial = connect_and_hear_request();
    EXPECT_EQ(dial.peer_id, "SERVER1");
    // Level 4, 10.0.0.1, ports 4660 and 22136, capability 0.
    EXPECT_EQ(test::byte_vector(request->begin(), request->end()),
              test::wire_bytes("204E 48 "
                               "19000000 'd2:PI16:LOCALPEER0000001e' "
                               "55000000 'd2:CFi0e2:FI5:1.2.32:IPi16777226e2:LVi4e2:PI16:REMOTEPEER0000022:TPi4660e"
                               "2:UPi22136ee'"));
    EXPECT_EQ(socket->transport_kind(), stream_transport::reliable_udp);
}

TEST_F(server_relay_socket, only_forced_tcp_1_takes_tcp_to_the_tcp_port) {
    know_relays({test::server_at(1)});
    const std::tuple<std::int32_t, bool, std::uint16_t> cases[] = {{1, false, 8001}, {0, true, 7001}, {2, true, 7001}};
    for (const auto& [forced, udp, port] : cases) {
        setting::set_int("ServerSnInfo", "forced_tcp", forced);
        test::server_dial& dial = connect_and_hear_request();
        EXPECT_EQ(dial.use_udp, udp) << forced;
        EXPECT_EQ(dial.host, "10.0.0.1") << forced;
        EXPECT_EQ(dial.port, port) << forced;
    }
}

TEST_F(server_relay_socket, without_a_relay_server_fails_at_once) {
    know_relays({});
    asyn_server_relay_socket lonely(peer, dials.maker());
    lonely.connect(connecting, "", 0, 0);
    EXPECT_EQ(await(connecting), refused);
    EXPECT_TRUE(dials.made.empty());
    EXPECT_EQ(lonely.transport_kind(), stream_transport::other);
}

TEST_F(server_relay_socket, a_refusal_an_ended_stream_or_a_failed_connect_give_10001) {
    know_relays({test::server_at(1)});
    connect_and_hear_request().answer(response(1));
    EXPECT_EQ(await(connecting), refused);

    connect_and_hear_request().streams.second->shut_down();
    EXPECT_EQ(await(connecting), refused);

    dials.failing = 1;
    socket = std::make_unique<asyn_server_relay_socket>(peer, dials.maker());
    socket->connect(connecting, "", 0, 0);
    EXPECT_EQ(await(connecting), refused);
}

TEST_F(server_relay_socket, an_answer_after_20s_finds_the_connect_over_and_changes_nothing) {
    know_relays({test::server_at(1)});
    test::server_dial& dial = connect_and_hear_request();
    advance(19999ms);
    EXPECT_FALSE(has_completed(connecting));
    advance(1ms);
    EXPECT_EQ(await(connecting), silent);

    dial.answer(response(0));
    run_until_idle();
    EXPECT_FALSE(has_completed(connecting));
    asyn_io_operation& reading = room_for(10);
    socket->recv(reading);
    run_until_idle();
    EXPECT_FALSE(has_completed(reading)) << "the stream is not the owner's";
}

// The relay server may send the peer's first bytes right behind its answer, and in the same piece.
TEST_F(server_relay_socket, after_the_answer_carries_the_stream_from_its_first_byte) {
    know_relays({test::server_at(1)});
    test::server_dial& dial = connect_and_hear_request();
    commandsessionpacked packed(9, response(0));
    test::byte_vector bytes = encode_server_sn_command(packed);
    const std::string_view first_bytes = "peer data";
    bytes.insert(bytes.end(), first_bytes.begin(), first_bytes.end());
    dial.streams.second->write(bytes);
    EXPECT_EQ(await(connecting), accepted);

    asyn_io_operation& reading = room_for(first_bytes.size());
    socket->recv(reading);
    EXPECT_TRUE(await(reading).ok());
    std::string heard(text_of(reading.transferred()));
    while (heard.size() < first_bytes.size()) {
        reading.set_data_range(0, static_cast<std::uint32_t>(first_bytes.size() - heard.size()));
        socket->recv(reading);
        EXPECT_TRUE(await(reading).ok());
        heard += text_of(reading.transferred());
    }
    EXPECT_EQ(heard, first_bytes);

    asyn_io_operation& writing = carrying("back");
    socket->send(writing);
    EXPECT_TRUE(await(writing).ok());
    EXPECT_TRUE(run_until([&] { return !dial.streams.second->read().empty(); }));
}

TEST_F(server_relay_socket, spreads_its_connects_over_the_relay_servers) {
    know_relays({test::server_at(1), test::server_at(2), test::server_at(3), test::server_at(4), test::server_at(5)});
    std::set<std::string> chosen;
    for (int round = 0; round < 60; ++round) chosen.insert(connect_and_hear_request().peer_id);
    EXPECT_EQ(chosen.size(), 5U);
}

} // namespace
} // namespace vantrel
