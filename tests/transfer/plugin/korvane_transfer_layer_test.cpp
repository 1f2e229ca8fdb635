#include "foundation/base/bytes.h"
#include "foundation/com/string_setter.h"
#include "platform/files.h"
#include "transfer/plugin/plugin_fixture.h"
#include "vantrel/debug_console.h"

#include <gmock/gmock.h>

namespace vantrel::test {
namespace {

using layer_test = plugin_fixture;

// Long enough for the accepting side, which looks for a handshake first.
std::string stream_beginning(std::string first_bytes) {
    first_bytes.resize(28, '.');
    return first_bytes;
}

TEST_F(layer_test, the_record_of_a_node_outside_the_overlay_says_nat_and_names_the_port_that_is_open) {
    com_ptr<IAsynServerSocket> squatter;
    const auto listening = room_for(0);
    std::uint16_t taken = 0;
    framework->CreateServerSocket(squatter.put());
    squatter->Listen(0, listening.get());
    await(listening);
    squatter->GetLocalAddress(make_com<CStringSetter>().get(), &taken);
    platform::replace_file(store_path(), "d18:p2p_transfer_layerd14:forced_peer_id2:mee7:vantreld3:tcpi" +
                                             std::to_string(taken) + "eee");

    load();
    EXPECT_NE(tcp_port(), taken);
    EXPECT_GE(tcp_port(), 1024);
    EXPECT_TRUE(connected_pair().callee);
    EXPECT_NE(udp_port(), 0);
    // The field list is the stored default, 0.0.0.0, as a leaf of level 4.
    EXPECT_THAT(fetch_text([&](IStringSetter* record) { return layer->GetLocalNetAddress(record); }).value_or(""),
                testing::MatchesRegex("d2:CFi1e2:FI7:0.0.0.02:IP[0-9]+:[0-9.]+2:LVi4e2:PI2:me2:TPi" +
                                      std::to_string(tcp_port()) + "e2:UPi" + std::to_string(udp_port()) + "ee"));
}

TEST_F(layer_test, the_stored_network_type_decides_the_way_until_the_record_corrects_it) {
    // The ways that ask the peer's SNs give up at the first time-out: this node joins no overlay.
    platform::replace_file(store_path(), "d18:p2p_transfer_layerd12:network_typei2ee13:peer_downloadd25:P2P_GET_PEER_"
                                         "SN_MAX_TIMESi1e23:P2P_GET_PEER_SN_TIMEOUTi10ee7:vantreld3:tcpi0eee");
    load();
    advance(std::chrono::seconds(5)); // the layer looks at the overlay each second, and finds it not joined
    const std::string reachable_behind_nat = "d2:CFi3e2:IP9:127.0.0.12:TPi" + std::to_string(tcp_port()) + "ee";
    const auto direct_attempts_after_connect = [&] {
        com_ptr<IP2pConnection> connection;
        const auto connecting = room_for(0);
        layer->Connect(size32(reachable_behind_nat), reachable_behind_nat.data(), 0, 0, connection.put());
        connection->Connect(connecting.get(), 0, nullptr, 0, 0);
        advance(std::chrono::milliseconds(100));
        await(connecting);
        return counter("tcp_direct_all");
    };

    EXPECT_EQ(direct_attempts_after_connect(), "0");
    layer->GetLocalNetAddress(make_com<CStringSetter>().get());
    EXPECT_EQ(direct_attempts_after_connect(), "1");
}

TEST_F(layer_test, application_numbers_are_given_once_and_route_connections) {
    load();
    const auto first = make_com<keeping_acceptor>(), second = make_com<keeping_acceptor>();
    std::uint32_t untouched = 7;
    EXPECT_EQ(register_acceptor(first), 10000U);
    EXPECT_EQ(layer->RegisterAcceptor(first.get(), &untouched), S_FALSE);
    EXPECT_EQ(untouched, 7U);
    EXPECT_EQ(layer->UnregisterAcceptor(second.get()), S_OK);
    EXPECT_EQ(register_acceptor(second), 10001U);
    layer->UnregisterAcceptor(first.get());
    EXPECT_EQ(references(first.get()), 1U);
    EXPECT_EQ(register_acceptor(first), 10002U);

    EXPECT_EQ(receive(*connect(10000), 1), "");
    connect(10001);
    EXPECT_TRUE(run_until([&] { return second->accepted.size() == 1; }));
    EXPECT_THAT(first->accepted, testing::IsEmpty());
    second->accepted.clear();
}

TEST_F(layer_test, a_stream_without_a_number_goes_to_the_first_acceptor_by_priority_that_knows_it) {
    load();
    const std::vector acceptors{make_com<keeping_acceptor>(5U, "a"), make_com<keeping_acceptor>(7U, "ab"),
                                make_com<keeping_acceptor>(7U, "abc"), make_com<keeping_acceptor>(0x80000000U, "abcd")};
    for (const auto& acceptor : acceptors) register_acceptor(acceptor);

    for (const auto& [first_bytes, winner] : {std::pair{"ax", 0U}, {"abx", 1U}, {"abcx", 1U}, {"abcd", 3U}}) {
        auto& accepted = acceptors[winner]->accepted;
        const auto caller = connect(0);
        send_all(*caller, stream_beginning(first_bytes));
        ASSERT_TRUE(run_until([&] { return !accepted.empty(); })) << first_bytes;
        EXPECT_EQ(receive(*accepted[0], 28), stream_beginning(first_bytes));
        accepted.clear();
    }

    const auto stranger = connect(0);
    send_all(*stranger, stream_beginning("x"));
    EXPECT_EQ(receive(*stranger, 1), "");
}

TEST_F(layer_test, an_acceptor_may_unregister_itself_or_unload_the_plugin_as_it_accepts) {
    for (const bool unloads : {false, true}) {
        load();
        const auto acceptor = make_com<keeping_acceptor>();
        acceptor->reaction = [&] { unloads ? plugin->Unload() : layer->UnregisterAcceptor(acceptor.get()); };
        const auto caller = create_connection(register_acceptor(acceptor));
        caller->Connect(room_for(0).get(), 0, nullptr, 0, 0);
        EXPECT_TRUE(run_until([&] { return !acceptor->accepted.empty(); }));
        EXPECT_EQ(references(acceptor.get()), 1U);
        unload();
    }
}

TEST_F(layer_test, calls_fail_once_the_plugin_is_unloaded_even_when_it_is_loaded_again) {
    load();
    const auto stale = layer;
    const auto acceptor = make_com<keeping_acceptor>();
    register_acceptor(acceptor);
    unload();
    EXPECT_EQ(references(acceptor.get()), 1U);

    for (const bool reloaded : {false, true}) {
        if (reloaded) load();
        com_ptr<IP2pConnection> connection;
        std::uint32_t app_id = 0;
        EXPECT_EQ(stale->Connect(0, nullptr, 0, 0, connection.put()), E_UNEXPECTED);
        EXPECT_EQ(stale->RegisterAcceptor(acceptor.get(), &app_id), E_UNEXPECTED);
        EXPECT_EQ(stale->UnregisterAcceptor(acceptor.get()), E_UNEXPECTED);
        EXPECT_EQ(stale->GetLocalNetAddress(make_com<CStringSetter>().get()), E_UNEXPECTED);
        const auto console = query_interface<IDebugConsole>(stale.get());
        EXPECT_EQ(console->Execute(4, "info", make_com<CStringSetter>().get()), E_UNEXPECTED);
        EXPECT_EQ(console->SetTransferObserver(nullptr), E_UNEXPECTED);
        EXPECT_EQ(stale->Uninit(), S_OK);
    }
    EXPECT_TRUE(connected_pair().callee);
}

} // namespace
} // namespace vantrel::test
