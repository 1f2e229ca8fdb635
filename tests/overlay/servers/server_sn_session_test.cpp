#include "foundation/store/setting.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/servers/server_sn_frame_reader.h"
#include "overlay/servers/server_sn_session.h"
#include "overlay/servers/server_sn_text.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/ring_keys.h"
#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"

#include <gtest/gtest.h>

#include <deque>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using overlay::netid;

constexpr std::uint32_t own_domain = 5;

/// A server SN of the own domain, at 10.0.0.`host`, UDP port 7000 + host, TCP port 8000 + host.
netid server(std::uint8_t host, std::uint32_t domain = own_domain) {
    netid id;
    id.field = {1, domain << 16};
    id.level = 1;
    id.peerid = "SERVER" + std::to_string(host);
    id.add_ipport({0x0000000A | std::uint32_t{host} << 24, static_cast<std::uint16_t>(7000 + host),
                   static_cast<std::uint16_t>(8000 + host)});
    return id;
}

/// One dial of the session: what it asked for, and the far end, played by the test.
struct dial {
    std::string peer_id;
    bool use_udp = false;
    test::memory_stream_pair streams;
    server_sn_frame_reader reader;
    test::byte_vector unread;

    dial(std::string id, bool udp) : peer_id(std::move(id)), use_udp(udp), streams(test::printed_seed(), 5) {}
};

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
        std::int32_t index = 0;
        for (const netid& id : servers)
            setting::set_string("ServerSnInfo", "ServerSnInfo_" + std::to_string(index++), server_sn_text(id));
        for (const std::string& text : extra)
            setting::set_string("ServerSnInfo", "ServerSnInfo_" + std::to_string(index++), text);
        setting::set_int("ServerSnInfo", "ServerSnCount", index);
        setting::set_int("ServerSnInfo", "ServerSnVersion", version);
        setting::set_int("ServerSnInfo", "ServerDomainCount", 1);
        setting::set_string("ServerSnInfo", "ServerDomainInfo_0", "0 9 " + std::to_string(own_domain));
    }

    ServerSnSession& session() {
        return ServerSnSession::Instance([this](const std::string& peer_id, bool use_udp) {
            dial& made = dials.emplace_back(peer_id, use_udp);
            if (failing_connects > 0) {
                --failing_connects;
                made.streams.first->fail(10061);
            }
            return made.streams.first->device();
        });
    }

    bool dialled(std::size_t count) {
        return run_until([&] { return dials.size() >= count; });
    }

    /// The next command that the node sent on `link`, decoded as a server SN would.
    std::unique_ptr<SsnBaseCmd> next_command(dial& link) {
        std::unique_ptr<SsnBaseCmd> command;
        const bool arrived = run_until([&] {
            const test::byte_vector more = link.streams.second->read();
            link.unread.insert(link.unread.end(), more.begin(), more.end());
            while (!link.unread.empty()) {
                const std::size_t count = std::min<std::size_t>(link.reader.expected(), link.unread.size());
                const auto outcome = link.reader.take(const_bytes(link.unread).first(count));
                link.unread.erase(link.unread.begin(), link.unread.begin() + static_cast<std::ptrdiff_t>(count));
                if (outcome == server_sn_frame_reader::outcome::command) {
                    command = make_command_from_node(link.reader.command());
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(arrived) << "nothing more from the node";
        return command;
    }

    template <class Command>
    std::unique_ptr<Command> next_as(dial& link) {
        std::unique_ptr<SsnBaseCmd> command = next_command(link);
        auto* typed = dynamic_cast<Command*>(command.get());
        EXPECT_NE(typed, nullptr) << (command ? static_cast<int>(command->id) : -1);
        if (!typed) return nullptr;
        std::ignore = command.release();
        return std::unique_ptr<Command>(typed);
    }

    static void answer(dial& link, SsnBaseCmd& command) {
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

    std::deque<dial> dials;
    int failing_connects = 0;
    recording_receiver receiver;
};

TEST_F(ServerSnSessionTest, LogsInToItsOneServerSnAndCarriesMessagesBothWays) {
    store_server_sns({server(1), server(2, 6)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    EXPECT_EQ(dials[0].peer_id, "SERVER1");
    EXPECT_TRUE(dials[0].use_udp);
    ASSERT_EQ(session().connections().size(), 1U);
    EXPECT_EQ(session().connections()[0]->port_in_use(), 7001);

    const auto login = next_as<commandlogin>(dials[0]);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->netid.peerid, "0123456789ABCDEF");
    EXPECT_EQ(login->serversn_version, 1U);

    commandsessionpacked down(5, "hello");
    answer(dials[0], down);
    ASSERT_TRUE(run_until([&] { return !receiver.heard.empty(); }));
    EXPECT_EQ(receiver.heard[0].first, "hello");
    EXPECT_EQ(receiver.heard[0].second, server(1).ipport(0));

    const std::string up = "up";
    EXPECT_EQ(session().send_to_server_sn(bytes_of(up), server(1).ipport(0)), 0);
    EXPECT_EQ(session().send_to_server_sn(bytes_of(up), server(2).ipport(0)), -1);
    const auto packed = next_as<commandsessionpacked>(dials[0]);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->data, "up");
    EXPECT_EQ(dials.size(), 1U) << "the server SN of the other domain is not dialled";
}

TEST_F(ServerSnSessionTest, ForcedTcpUsesTheTcpPortAndKeepsTheStreamAlive) {
    setting::set_int("ServerSnInfo", "forced_tcp", 1);
    store_server_sns({server(1)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    EXPECT_FALSE(dials[0].use_udp);
    EXPECT_EQ(session().connections()[0]->port_in_use(), 8001);
    ASSERT_TRUE(next_as<commandlogin>(dials[0]));
    advance(60s);
    EXPECT_TRUE(next_as<commandkeepalive>(dials[0]));
}

TEST_F(ServerSnSessionTest, WithoutServerSnsItAsksTheHostAndFollowsTheListsItGets) {
    session().Start();
    ASSERT_TRUE(dialled(1));
    EXPECT_EQ(dials[0].peer_id, "");
    EXPECT_FALSE(dials[0].use_udp);
    ASSERT_NE(session().host_connection(), nullptr);
    EXPECT_EQ(session().host_connection()->port_in_use(), 9100);
    const auto ask = next_as<commandgetconfig>(dials[0]);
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
    answer(dials[0], resp);
    ASSERT_TRUE(run_until([&] { return session().host_connection() == nullptr; }));
    EXPECT_TRUE(dials[0].streams.second->read().empty());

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
    ASSERT_TRUE(next_as<commandgetconfig>(dials[0]));
    commandgetconfigresp resp = config(3, {server(1), server(2)});
    answer(dials[0], resp);
    ASSERT_TRUE(run_until([&] { return session().host_connection() == nullptr; }));
    EXPECT_EQ(session().server_sn_list(), std::vector<netid>{server(1, 6)});
    EXPECT_EQ(setting::get_int("ServerSnInfo", "ServerSnCount", -1), 1) << "the count follows the list";
    EXPECT_TRUE(session().connections().empty());
}

TEST_F(ServerSnSessionTest, AnAnswerThatEndsEarlyChangesAndSavesNothingAndTheHostIsAskedAgain) {
    store_server_sns({server(1, 6)}, 3, {"unreadable"});
    session().Start();
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(next_as<commandgetconfig>(dials[0]));
    commandgetconfigresp resp = config(9, {server(1), server(2)});
    test::byte_vector bytes = encode_server_sn_command(resp);
    bytes.resize(bytes.size() - 20); // into the second server SN
    const auto cut_length = static_cast<std::uint32_t>(bytes.size() - 12);
    std::memcpy(bytes.data() + 8, &cut_length, 4);
    dials[0].streams.second->write(bytes);
    ASSERT_TRUE(run_until([&] { return dials[0].streams.first->is_closed(); }));
    EXPECT_EQ(session().server_sn_list(), std::vector<netid>{server(1, 6)});
    EXPECT_EQ(session().versions().server_sn, 3U);
    EXPECT_EQ(setting::get_int("ServerSnInfo", "ServerSnCount", -1), 2) << "nothing was saved";
    advance(10s);
    ASSERT_TRUE(dialled(2));
    EXPECT_TRUE(next_as<commandgetconfig>(dials[1]));
}

TEST_F(ServerSnSessionTest, AServerSnNoLongerChosenIsLoggedOutAfter120sUnlessChosenAgain) {
    store_server_sns({server(1)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(next_as<commandlogin>(dials[0]));

    commandgetconfigresp moved = config(2, {server(2)});
    answer(dials[0], moved);
    ASSERT_TRUE(dialled(2));
    EXPECT_EQ(dials[1].peer_id, "SERVER2");
    EXPECT_TRUE(connection_to(server(1))->removal_pending());

    advance(60s);
    commandgetconfigresp back = config(3, {server(1)});
    answer(dials[1], back);
    ASSERT_TRUE(run_until([&] { return connection_to(server(2))->removal_pending(); }));
    EXPECT_FALSE(connection_to(server(1))->removal_pending());

    advance(70s);
    ASSERT_NE(connection_to(server(1)), nullptr) << "chosen again in time";
    ASSERT_NE(connection_to(server(2)), nullptr);
    advance(50s);
    EXPECT_EQ(connection_to(server(2)), nullptr);
    EXPECT_NE(connection_to(server(1)), nullptr);
    ASSERT_TRUE(next_as<commandlogin>(dials[1]));
    EXPECT_TRUE(next_as<commandlogout>(dials[1]));
    EXPECT_TRUE(run_until([&] { return dials[1].streams.first->is_closed(); }));
}

TEST_F(ServerSnSessionTest, WhatIsSentBeforeTheConnectionIsUpWaitsAcrossAReconnect) {
    failing_connects = 1;
    store_server_sns({server(1)});
    session().Start();
    const std::string early = "early";
    EXPECT_EQ(session().send_to_server_sn(bytes_of(early), server(1).ipport(0)), 0);
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(run_until([&] {
        return session().connections()[0]->attempt_state() == ServerSnConnection::attempt::first &&
               !session().connections()[0]->is_ready() && dials[0].streams.first->is_closed();
    }));
    EXPECT_EQ(session().connections()[0]->queued_commands(), 1U);
    advance(10s);
    ASSERT_TRUE(dialled(2));
    EXPECT_EQ(session().connections()[0]->attempt_state(), ServerSnConnection::attempt::later);
    ASSERT_TRUE(next_as<commandlogin>(dials[1]));
    const auto packed = next_as<commandsessionpacked>(dials[1]);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->data, "early");
}

TEST_F(ServerSnSessionTest, WhenEveryServerSnFailsAgainTheHostIsAskedAsAFallBack) {
    failing_connects = 2;
    store_server_sns({server(1)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    advance(10s);
    ASSERT_TRUE(dialled(2));
    EXPECT_EQ(dials[1].peer_id, "SERVER1") << "a first failure only redials";
    ASSERT_TRUE(dialled(3));
    EXPECT_EQ(dials[2].peer_id, "");
    EXPECT_TRUE(next_as<commandgetconfig>(dials[2]));
}

TEST_F(ServerSnSessionTest, AStreamThatAnnouncesTooMuchIsDroppedAndDialledAgain) {
    store_server_sns({server(1)});
    session().Start();
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(next_as<commandlogin>(dials[0]));
    dials[0].streams.second->write(test::hex("64000000 01000000 01001000 6400"));
    ASSERT_TRUE(run_until([&] { return dials[0].streams.first->is_closed(); }));
    advance(10s);
    ASSERT_TRUE(dialled(2));
    EXPECT_TRUE(next_as<commandlogin>(dials[1]));
}

TEST_F(ServerSnSessionTest, ANewerVersionAnnouncedBringsAGetconfigOnThatConnection) {
    store_server_sns({server(1)}, 4);
    session().Start();
    ASSERT_TRUE(dialled(1));
    ASSERT_TRUE(next_as<commandlogin>(dials[0]));
    commandconfigupdate same(1, 4, 0);
    answer(dials[0], same);
    commandconfigupdate newer(2, 4, 1);
    answer(dials[0], newer);
    const auto ask = next_as<commandgetconfig>(dials[0]);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->serversn_version, 4U);
    EXPECT_TRUE(dials[0].streams.second->read().empty()) << "one getconfig, for the newer version only";
}

} // namespace
} // namespace vantrel
