#include "foundation/store/setting.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/servers/server_dials.h"
#include "overlay/servers/server_sn_session.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/ring_keys.h"
#include "support/adapter_fixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using overlay::netid;

constexpr std::uint32_t own_domain = 5;

/// A server SN of the own domain, at 10.0.0.`host`, UDP port 7000 + host, TCP port 8000 + host.
netid server(std::uint8_t host, std::uint32_t domain = own_domain) {
    return test::server_at(host, domain);
}

class recording_receiver final : public IServerSnCallBack {
public:
    void on_message(const std::uint8_t* data, std::uint32_t length, const overlay::ipport& server) override {
        heard.emplace_back(std::string(reinterpret_cast<const char*>(data), length), server);
    }
    std::vector<std::pair<std::string, overlay::ipport>> heard;
};

class ServerSnSessionTest : public test::adapter_fixture {
public:
    ServerSnSessionTest() {
        setting::set_string("ServerSnInfo", "ServerSnHost", "127.0.0.1");
        setting::set_int("ServerSnInfo", "ServerSnTcpPort", 9100);
        netid& own = GetLocalNodeInfo().global_netid;
        own.field = {1, 0x10000 | 9, 4};
        own.level = 3;
        own.peerid = "0123456789ABCDEF";
        own.add_ipport({0x04030201, 15555, 5688});
        dials.piece = 5;
        ServerSnSession::set_receiver(&receiver);
    }
    ~ServerSnSessionTest() override {
        ServerSnSession::set_receiver(nullptr);
        ServerSnSession::Destroy();
        run_until_idle();
        NetworkEventRecorder::Destroy();
        P2pNetWorkSetting::destroy();
        UniqIDGenerator::destroy();
        LocalNodeInfo::destroy();
    }

    /// Stores a server-SN list of the own domain (and `extra` entries as they stand) before the session loads it.
    static void store_server_sns(const std::vector<netid>& servers, std::uint16_t version = 1,
                                 const std::vector<std::string>& extra = {}) {
        test::store_server_sn_list(servers, extra);
        setting::set_int("ServerSnInfo", "ServerSnVersion", version);
        setting::set_int("ServerSnInfo", "ServerDomainCount", 1);
        setting::set_string("ServerSnInfo", "ServerDomainInfo_0", "0 9 " + std::to_string(own_domain));
    }

    ServerSnSession& session() { return ServerSnSession::Instance(dials.maker()); }

    bool dialled(std::size_t count) {
        return run_until([&] { return dials.made.size() >= count; });
    }

    /// The next command that the node sent on `link`, decoded as a server SN would.
    std::unique_ptr<SsnBaseCmd> next_command(test::server_dial& link) {
        std::optional<test::byte_vector> command;
        const bool arrived = run_until([&] { return bool(command = link.next_command()); });
        EXPECT_TRUE(arrived) << "nothing more from the node";
        return command ? make_command_from_node(*command) : nullptr;
    }

    template <class Command>
    std::unique_ptr<Command> next_as(test::server_dial& link) {
        std::unique_ptr<SsnBaseCmd> command = next_command(link);
        auto* typed = dynamic_cast<Command*>(command.get());
        EXPECT_NE(typed, nullptr) << (command ? static_cast<int>(command->id) : -1);
        if (!typed) return nullptr;
        std::ignore = command.release();
        return std::unique_ptr<Command>(typed);
    }

    static void answer(test::server_dial& link, SsnBaseCmd& command) {
        link.streams.second->write(encode_server_sn_command(command));
    }

    static commandgetconfigresp config(std::uint16_t version, std::vector<netid> servers) {
        commandgetconfigresp resp(1);
        resp.serversn_version = version;
        resp.serversn_list = std::move(servers);
        resp.serversn_domain = {{0, 9, own_domain}};
        return resp;
    }

    const ServerSnConnection* connection_to(const netid& id) {
        for (const ServerSnConnection* link : session().connections())
            if (link->server_address() == id.ipport(0)) return link;
        return nullptr;
    }

    test::server_dials dials;
    recording_receiver receiver;
};

TEST_F(ServerSnSessionTest, LogsInToItsOneServerSnAndCarriesMessagesBothWays) {
    store_server_sns({server(1), server(2, 6)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    EXPECT_EQ(dials.made[0].peer_id, "SERVER1");
    EXPECT_TRUE(dials.made[0].use_udp);
    ASSERT_EQ(session().connections().size(), 1U);
    EXPECT_EQ(session().connections()[0]->port_in_use(), 7001);

    const auto login = next_as<commandlogin>(dials.made[0]);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->netid.peerid, "0123456789ABCDEF");
    EXPECT_EQ(login->serversn_version, 1U);

    commandsessionpacked down(5, "hello");
    answer(dials.made[0], down);
    ASSERT_TRUE(run_until([&] { return !receiver.heard.empty(); }));
    EXPECT_EQ(receiver.heard[0].first, "hello");
    EXPECT_EQ(receiver.heard[0].second, server(1).ipport(0));

    const std::string up = "up";
    EXPECT_EQ(session().send_to_server_sn(bytes_of(up), server(1).ipport(0)), 0);
    EXPECT_EQ(session().send_to_server_sn(bytes_of(up), server(2).ipport(0)), -1);
    const auto packed = next_as<commandsessionpacked>(dials.made[0]);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->data, "up");
    EXPECT_EQ(dials.made.size(), 1U) << "the server SN of the other domain is not dialled";
}

TEST_F(ServerSnSessionTest, ForcedTcpUsesTheTcpPortAndKeepsTheStreamAlive) {
    setting::set_int("ServerSnInfo", "forced_tcp", 1);
    store_server_sns({server(1)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    EXPECT_FALSE(dials.made[0].use_udp);
    EXPECT_EQ(session().connections()[0]->port_in_use(), 8001);
    ASSERT_TRUE(next_as<commandlogin>(dials.made[0]));
    advance(60s);
    EXPECT_TRUE(next_as<commandkeepalive>(dials.made[0]));
}

TEST_F(ServerSnSessionTest, WithoutServerSnsItAsksTheHostAndFollowsTheListsItGets) {
    session().Start();
    ASSERT_TRUE(dialled(1));
    EXPECT_EQ(dials.made[0].peer_id, "");
    EXPECT_FALSE(dials.made[0].use_udp);
    ASSERT_NE(session().host_connection(), nullptr);
    EXPECT_EQ(session().host_connection()->port_in_use(), 9100);
    const auto ask = next_as<commandgetconfig>(dials.made[0]);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->peerid, "0123456789ABCDEF");

    commandgetconfigresp resp = config(4, {server(1), server(2), server(3)});
    overlay::relaysninfo relay{};
    relay.relay_sn = server(9);
    relay.first_bigfieldid = own_domain;
    relay.second_bigfieldid = 7;
    resp.relaysn_version = 2;
    resp.relaysn_list = {relay};
    resp.relaysn_domain = {{0, 9, own_domain}};
    answer(dials.made[0], resp);
    ASSERT_TRUE(run_until([&] { return session().host_connection() == nullptr; }));
    EXPECT_TRUE(dials.made[0].streams.second->read().empty());

    // Of three candidates, the key picks the one at its remainder and the next.
    const std::uint32_t key = overlay::peer_id_key("0123456789ABCDEF", P2pNetWorkSetting::Instance().ssn_peer_id) % 3;
    std::set<netid> expected{server(static_cast<std::uint8_t>(key + 1)),
                             server(static_cast<std::uint8_t>((key + 1) % 3 + 1))};
    EXPECT_EQ(session().chosen(), expected);
    EXPECT_EQ(session().connections().size(), 2U);
    EXPECT_EQ(session().versions().server_sn, 4U);

    // The lists were saved: a new session loads them.
    ServerSnSession::Destroy();
    EXPECT_EQ(session().server_sn_list().size(), 3U);
    EXPECT_EQ(session().relay_sn_list().size(), 1U);
    EXPECT_EQ(session().versions().relay_sn, 2U);
    EXPECT_EQ(session().get_relay_sn_list({1, 0x10000}, {1, 0x100000}).size(), 0U) << "domains 5 and 0";
    EXPECT_EQ(session().get_relay_sn_list({1, 0x10000}, {1, 0x10000}).size(), 1U);
}

TEST_F(ServerSnSessionTest, AnAnswerThatIsNotNewerChangesNoListYetIsSavedAndDropsTheHost) {
    store_server_sns({server(1, 6)}, 3, {"1.2 9 unreadable 1 1.2.3"});
    session().Start();
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(next_as<commandgetconfig>(dials.made[0]));
    commandgetconfigresp resp = config(3, {server(1), server(2)});
    answer(dials.made[0], resp);
    ASSERT_TRUE(run_until([&] { return session().host_connection() == nullptr; }));
    EXPECT_EQ(session().server_sn_list(), std::vector<netid>{server(1, 6)});
    EXPECT_EQ(setting::get_int("ServerSnInfo", "ServerSnCount", -1), 1) << "the count follows the list";
    EXPECT_TRUE(session().connections().empty());
}

TEST_F(ServerSnSessionTest, AnAnswerThatEndsEarlyChangesAndSavesNothingAndTheHostIsAskedAgain) {
    store_server_sns({server(1, 6)}, 3, {"unreadable"});
    session().Start();
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(next_as<commandgetconfig>(dials.made[0]));
    commandgetconfigresp resp = config(9, {server(1), server(2)});
    test::byte_vector bytes = encode_server_sn_command(resp);
    bytes.resize(bytes.size() - 20); // into the second server SN
    const auto cut_length = static_cast<std::uint32_t>(bytes.size() - 12);
    std::memcpy(bytes.data() + 8, &cut_length, 4);
    dials.made[0].streams.second->write(bytes);
    ASSERT_TRUE(run_until([&] { return dials.made[0].streams.first->is_closed(); }));
    EXPECT_EQ(session().server_sn_list(), std::vector<netid>{server(1, 6)});
    EXPECT_EQ(session().versions().server_sn, 3U);
    EXPECT_EQ(setting::get_int("ServerSnInfo", "ServerSnCount", -1), 2) << "nothing was saved";
    advance(10s);
    ASSERT_TRUE(dialled(2));
    EXPECT_TRUE(next_as<commandgetconfig>(dials.made[1]));
}

TEST_F(ServerSnSessionTest, AServerSnNoLongerChosenIsLoggedOutAfter120sUnlessChosenAgain) {
    store_server_sns({server(1)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(next_as<commandlogin>(dials.made[0]));

    commandgetconfigresp moved = config(2, {server(2)});
    answer(dials.made[0], moved);
    ASSERT_TRUE(dialled(2));
    EXPECT_EQ(dials.made[1].peer_id, "SERVER2");
    EXPECT_TRUE(connection_to(server(1))->removal_pending());

    advance(60s);
    commandgetconfigresp back = config(3, {server(1)});
    answer(dials.made[1], back);
    ASSERT_TRUE(run_until([&] { return connection_to(server(2))->removal_pending(); }));
    EXPECT_FALSE(connection_to(server(1))->removal_pending());

    advance(70s);
    ASSERT_NE(connection_to(server(1)), nullptr) << "chosen again in time";
    ASSERT_NE(connection_to(server(2)), nullptr);
    advance(50s);
    EXPECT_EQ(connection_to(server(2)), nullptr);
    EXPECT_NE(connection_to(server(1)), nullptr);
    ASSERT_TRUE(next_as<commandlogin>(dials.made[1]));
    EXPECT_TRUE(next_as<commandlogout>(dials.made[1]));
    EXPECT_TRUE(run_until([&] { return dials.made[1].streams.first->is_closed(); }));
}

TEST_F(ServerSnSessionTest, ALogoutThatCannotGoOutWithin10sIsGivenUpAndTheConnectionClosed) {
    dials.stalling = 1; // the first connection takes nothing that the node sends
    store_server_sns({server(1)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    commandgetconfigresp moved = config(2, {server(2)});
    answer(dials.made[0], moved);
    ASSERT_TRUE(dialled(2));
    ASSERT_TRUE(run_until([&] { return connection_to(server(1))->removal_pending(); }));

    advance(ServerSnConnection::removal_delay);
    EXPECT_EQ(connection_to(server(1)), nullptr);
    advance(ServerSnConnection::leave_time_limit - 1ms);
    EXPECT_FALSE(dials.made[0].streams.first->is_closed()) << "its logout waits behind the login";
    advance(1ms);
    EXPECT_TRUE(dials.made[0].streams.first->is_closed());
    EXPECT_NE(connection_to(server(2)), nullptr);
}

TEST_F(ServerSnSessionTest, WhatIsSentBeforeTheConnectionIsUpWaitsAcrossAReconnect) {
    dials.failing = 1;
    store_server_sns({server(1)});
    session().Start();
    const std::string early = "early";
    EXPECT_EQ(session().send_to_server_sn(bytes_of(early), server(1).ipport(0)), 0);
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(run_until([&] {
        return session().connections()[0]->attempt_state() == ServerSnConnection::attempt::first &&
               !session().connections()[0]->is_ready() && dials.made[0].streams.first->is_closed();
    }));
    EXPECT_EQ(session().connections()[0]->queued_commands(), 1U);
    advance(10s);
    ASSERT_TRUE(dialled(2));
    EXPECT_EQ(session().connections()[0]->attempt_state(), ServerSnConnection::attempt::later);
    ASSERT_TRUE(next_as<commandlogin>(dials.made[1]));
    const auto packed = next_as<commandsessionpacked>(dials.made[1]);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->data, "early");
}

TEST_F(ServerSnSessionTest, WhenEveryServerSnFailsAgainTheHostIsAskedAsAFallBack) {
    dials.failing = 2;
    store_server_sns({server(1)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    advance(10s);
    ASSERT_TRUE(dialled(2));
    EXPECT_EQ(dials.made[1].peer_id, "SERVER1") << "a first failure only redials";
    ASSERT_TRUE(dialled(3));
    EXPECT_EQ(dials.made[2].peer_id, "");
    EXPECT_TRUE(next_as<commandgetconfig>(dials.made[2]));
}

TEST_F(ServerSnSessionTest, AStreamThatAnnouncesTooMuchIsDroppedAndDialledAgain) {
    store_server_sns({server(1)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(next_as<commandlogin>(dials.made[0]));
    dials.made[0].streams.second->write(test::hex("64000000 01000000 01001000 6400"));
    ASSERT_TRUE(run_until([&] { return dials.made[0].streams.first->is_closed(); }));
    advance(10s);
    ASSERT_TRUE(dialled(2));
    EXPECT_TRUE(next_as<commandlogin>(dials.made[1]));
}

TEST_F(ServerSnSessionTest, ANewerVersionAnnouncedBringsAGetconfigOnThatConnection) {
    store_server_sns({server(1)}, 4);
    session().Start();
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(next_as<commandlogin>(dials.made[0]));
    commandconfigupdate same(1, 4, 0);
    answer(dials.made[0], same);
    commandconfigupdate newer(2, 4, 1);
    answer(dials.made[0], newer);
    const auto ask = next_as<commandgetconfig>(dials.made[0]);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->serversn_version, 4U);
    EXPECT_TRUE(dials.made[0].streams.second->read().empty()) << "one getconfig, for the newer version only";
}

} // namespace
} // namespace vantrel
