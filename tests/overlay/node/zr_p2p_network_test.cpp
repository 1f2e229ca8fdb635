#include "foundation/store/setting.h"
#include "host/services/property_map.h"
#include "host/services/service_provider.h"
#include "overlay/common/fqs_client.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/message_handler.h"
#include "overlay/common/tcp_listener.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/lookup/lookup_fixture.h"
#include "overlay/node/p2p_connection_handler.h"
#include "overlay/node/zr_p2p_network.h"
#include "overlay/servers/server_sn_session.h"
#include "overlay/session/session_manager.h"
#include "overlay/wire/command_factory.h"
#include "overlay/wire/dotted_text.h"
#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"
#include "transfer/runtime/host_services.h"

#include <gmock/gmock.h>

#include <deque>
#include <variant>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using overlay::intarray;
using overlay::ipport;
using overlay::netid;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr ip_endpoint ssn_address{{{127, 0, 1, 1}}, 7890};
constexpr ip_endpoint sn_address{{{127, 0, 2, 1}}, 15555};

netid sn_in_field(std::initializer_list<std::uint32_t> fields, std::uint8_t level, std::string peer_id,
                  ip_endpoint address) {
    netid id;
    id.field = fields;
    id.level = level;
    id.peerid = std::move(peer_id);
    id.add_ipport(ipport(address.ip.network_order(), address.port, 5688));
    return id;
}

/// The answer of the field-query server with these lists.
std::vector<std::uint8_t> field_answer(std::vector<intarray> lists) {
    overlay::commandqueryfieldresp answer;
    for (intarray& list : lists) answer.yourfieldinfo.push_back(std::move(list));
    return overlay::encode_command(answer);
}

struct no_sns final : IGetSnCallBack {
    void OnGetSn(const std::set<netid>& sns) override { heard.push_back(sns); }
    std::vector<std::set<netid>> heard;
};

/// The network object with its field-query server in memory and the rest of the overlay behind the fake link: an
/// SSN that names one SN, which takes every handshake.
class zr_p2p_network_test : public test::adapter_fixture {
public:
    zr_p2p_network_test() {
        clock.advance(100s);
        configuration->set("p2p_network", "enable_version", 3);
        setting::set_string("P2pNetWork", "SsnInfo", "127.0.1.1:7890");
        setting::set_string("P2pNetWork", "FieldInfo", "1.2");
        setting::set_string("p2p_transfer_layer", "forced_peer_id", "0000000000000own");
        setting::set_int("P2pNetWork", "TcpListenerPort", 0);
        // A restart makes its own client, which finds no server there and goes on without one.
        setting::set_string("P2pNetWork", "FqServerHost", "127.0.0.1");
        setting::set_int("P2pNetWork", "FqServerPort", 1);
        overlay.add(ssn_address, [](const overlay::message& received) -> std::unique_ptr<overlay::message> {
            const auto* request = dynamic_cast<const overlay::commandgetsn*>(&received);
            if (!request) return nullptr;
            auto answer = std::make_unique<overlay::commandgetsnresp>();
            answer->result = 1;
            answer->requestnetid = request->requestnetid;
            answer->requestsn.push_back(sn_in_field({1, 2}, 1, "00000000000000sn", sn_address));
            return answer;
        });
        overlay.add(sn_address, [](const overlay::message& received) -> std::unique_ptr<overlay::message> {
            const auto* handshake = dynamic_cast<const overlay::commandhandshake*>(&received);
            if (!handshake) return nullptr;
            auto answer = std::make_unique<overlay::commandhandshakeresp>();
            answer->mynetid = sn_in_field({1, 2}, 1, "00000000000000sn", sn_address);
            answer->yournetid = handshake->mynetid;
            return answer;
        });
    }
    ~zr_p2p_network_test() override {
        if (ZrP2pNetworkInterface* entry = ZrP2pNetworkInterface::existing()) entry->Stop();
        ZrP2pNetworkInterface::Destroy();
        run_until_idle();
        host_services::instance().detach();
    }

    /// Starts the overlay as the COM object does, with the field-query server in memory.
    void start() {
        host_services::instance().attach(*provider, zr_pmap(configuration));
        SessionManager::Instance(SessionManager::receiver_thread::not_owned);
        FqsClient::Instance([this] {
            test::memory_stream_pair& made = fqs.emplace_back(test::printed_seed(), 3);
            if (fail_fqs) made.first->fail(10061);
            return made.first->device();
        });
        ZrP2pNetworkInterface::Instance().Start();
    }

    /// Waits for the next query and answers it with these lists.
    void answer_query(std::vector<intarray> lists) {
        const std::size_t queries = answered + 1;
        ASSERT_TRUE(run_until([&] { return fqs.size() >= queries && !fqs[queries - 1].second->read().empty(); }));
        fqs[queries - 1].second->write(field_answer(std::move(lists)));
        answered = queries;
    }

    bool joined() {
        return run_until([] { return GetLocalNodeInfo().state == node_state::joined; });
    }

    ZrP2pNetwork& network() { return ZrP2pNetwork::Instance(); }

    com_ptr<host::service_provider> provider = make_com<host::service_provider>();
    com_ptr<host::property_map> configuration = make_com<host::property_map>();
    test::fake_overlay overlay;
    std::deque<test::memory_stream_pair> fqs;
    std::size_t answered = 0;
    bool fail_fqs = false;
};

TEST_F(zr_p2p_network_test, ALeafJoinsWithItsFieldAndCopiesItsListsForTheTransferLayer) {
    start();
    answer_query({intarray{1, 2}});
    ASSERT_TRUE(joined());
    EXPECT_THAT(overlay.dialled(), ElementsAre(ssn_address, sn_address));

    // Copied at the join, not only at the next pass: a public node must not read as one behind a NAT meanwhile.
    netid own;
    network().GetLocalNetId(own);
    EXPECT_EQ(own.ipport_size(), 1u);
    std::vector<netid> sns;
    network().GetSnList(sns);
    ASSERT_EQ(sns.size(), 1u);
    EXPECT_EQ(sns[0].peerid, "00000000000000sn");
    network().GetLocalNetId(own);
    EXPECT_EQ(own.level, 2);
    EXPECT_EQ(own.ipport_size(), 1u);
}

TEST_F(zr_p2p_network_test, AFailedFieldQueryStillStartsTheSessionsAndJoinsWithTheStoredField) {
    fail_fqs = true;
    start();
    ASSERT_TRUE(joined());
    EXPECT_THAT(GetLocalNodeInfo().global_netid.field, ElementsAre(1, 2));
    EXPECT_NE(SessionManager::existing(), nullptr);
}

TEST_F(zr_p2p_network_test, TheServerSnLinkStartsWithTheFieldAnswerAndEndsAtTheStop) {
    setting::set_string("ServerSnInfo", "ServerSnHost", "127.0.0.1");
    setting::set_int("ServerSnInfo", "ServerSnTcpPort", 1);
    start();
    EXPECT_EQ(ServerSnSession::existing(), nullptr);
    answer_query({intarray{1, 2}});
    ASSERT_TRUE(joined());
    ASSERT_NE(ServerSnSession::existing(), nullptr);
    EXPECT_TRUE(ServerSnSession::existing()->started());
    ZrP2pNetworkInterface::Instance().Stop();
    EXPECT_EQ(ServerSnSession::existing(), nullptr);
}

TEST_F(zr_p2p_network_test, WithoutAnEnabledVersionTheNodeNeverJoinsButItsPortsOpen) {
    for (const std::uint64_t version : {std::uint64_t{4}, std::uint64_t{0xFFFFFFFF}, std::uint64_t{0x100000000}}) {
        SCOPED_TRACE(version);
        configuration->set("p2p_network", "enable_version", version);
        start();
        answer_query({intarray{1, 2}});
        run_until_idle();
        advance(3s);
        EXPECT_EQ(GetLocalNodeInfo().state, node_state::initial);
        EXPECT_THAT(network().nodes(), IsEmpty());
        EXPECT_NE(SessionManager::existing(), nullptr);
        EXPECT_NE(TcpListener::existing(), nullptr);
        ZrP2pNetworkInterface::Instance().Stop();
        ZrP2pNetworkInterface::Destroy();
        host_services::instance().detach();
        fqs.clear();
        answered = 0;
    }
}

TEST_F(zr_p2p_network_test, PeerSnLookupsWaitForTheJoin) {
    start();
    no_sns callback;
    const netid peer = sn_in_field({1, 2}, 2, "0000000000000abc", ssn_address);
    EXPECT_EQ(network().GetPeerSn(peer, &callback, 1), -1);
    answer_query({intarray{1, 2}});
    ASSERT_TRUE(joined());
    EXPECT_EQ(network().GetPeerSn(peer, nullptr, 1), -1);
    EXPECT_EQ(network().GetPeerSn(peer, &callback, 1), 0);
}

TEST_F(zr_p2p_network_test, ARestartMakesANodeAsCompleteAsTheFirstStart) {
    start();
    answer_query({intarray{1, 2}});
    ASSERT_TRUE(joined());

    const TcpListener* listener = TcpListener::existing();
    network().Restart();
    EXPECT_EQ(TcpListener::existing(), listener) << "the restart waits for the next turn";
    ASSERT_TRUE(run_until([&] { return overlay.dialled().size() == 4; }));
    ASSERT_TRUE(joined());
    EXPECT_THAT(overlay.dialled(), ElementsAre(ssn_address, sn_address, ssn_address, sn_address));
    EXPECT_NE(TcpListener::existing(), nullptr);
    EXPECT_NE(SessionManager::existing(), nullptr);
    EXPECT_EQ(GetLocalNodeInfo().global_netid.peerid, "0000000000000own");
    EXPECT_EQ(network().nodes().size(), 1u);
}

TEST_F(zr_p2p_network_test, ALeafThatLosesItsOnlySnStartsOverAtTheNextCheckAndJoinsAgain) {
    start();
    answer_query({intarray{1, 2}});
    ASSERT_TRUE(joined());

    overlay.close(sn_address);
    run_until_idle();
    EXPECT_EQ(GetLocalNodeInfo().state, node_state::joined) << "the loss is found at the next check";
    advance(ZrP2pNetwork::sn_check_interval);
    EXPECT_EQ(GetLocalNodeInfo().state, node_state::initial);
    // The start begins again with the field query.
    answer_query({intarray{1, 2}});
    ASSERT_TRUE(run_until([&] { return overlay.dialled().size() == 4; }));
    ASSERT_TRUE(joined());
    EXPECT_THAT(overlay.dialled(), ElementsAre(ssn_address, sn_address, ssn_address, sn_address));
    std::vector<netid> sns;
    network().GetSnList(sns);
    ASSERT_EQ(sns.size(), 1u);
    EXPECT_EQ(sns[0].peerid, "00000000000000sn");
}

TEST_F(zr_p2p_network_test, ARestartAtAnotherNetidJoinsThere) {
    start();
    answer_query({intarray{1, 2}});
    ASSERT_TRUE(joined());
    network().RestartAs(sn_in_field({1, 3}, 2, "0000000000000own", sn_address));
    ASSERT_TRUE(run_until([&] { return overlay.dialled().size() == 4; }));
    ASSERT_TRUE(joined());
    EXPECT_THAT(GetLocalNodeInfo().global_netid.field, ElementsAre(1, 3));
}

TEST_F(zr_p2p_network_test, TheLocalSsnMakesANodeForEveryPrefixOnce) {
    setting::set_int("P2pNetWork", "IsLocalSsn", 1);
    start();
    answer_query({intarray{1, 2, 3}});
    answer_query({intarray{1, 2, 3}, intarray{1, 2, 3}, intarray{}});
    ASSERT_TRUE(run_until([&] { return !network().nodes().empty(); }));

    std::vector<std::pair<std::string, unsigned>> made;
    for (const auto& [key, node] : network().nodes())
        made.emplace_back(overlay::dotted_list_text(key).value_or("?"), node->own_netid().level);
    EXPECT_THAT(made, ElementsAre(std::pair{"1", 0u}, std::pair{"1.2", 1u}, std::pair{"1.2.3", 2u}));
    EXPECT_EQ(GetLocalNodeInfo().expected_node_count, 3u);

    // Several nodes: nothing is copied for the transfer layer.
    advance(2s);
    ipport address;
    EXPECT_EQ(network().GetChildAddress(netid{}, address), -1);
}

TEST_F(zr_p2p_network_test, OnTheTopLevelAPeerSnLookupIsAnsweredAtOnceWithTheLiveSiblings) {
    setting::set_int("P2pNetWork", "IsLocalSsn", 1);
    start();
    answer_query({intarray{1, 2, 3}});
    answer_query({intarray{1, 2, 3}});
    ASSERT_TRUE(run_until([&] { return !network().nodes().empty(); }));
    ASSERT_EQ(GetLocalNodeInfo().state, node_state::joined);

    const ZrNode& top = *network().nodes().begin()->second;
    ASSERT_EQ(top.own_netid().level, 0);
    std::vector<netid> siblings;
    top.live_sibling_netids(siblings);
    ASSERT_FALSE(siblings.empty());

    no_sns callback;
    EXPECT_EQ(network().GetPeerSn(sn_in_field({1}, 0, "0000000000000top", sn_address), &callback, 1), 0);
    ASSERT_EQ(callback.heard.size(), 1u) << "no lookup is started";
    EXPECT_EQ(callback.heard[0], std::set<netid>(siblings.begin(), siblings.end()));
}

TEST_F(zr_p2p_network_test, AMessageIsPostedOnceAndOnlyByAJoinedLocalSsnThatHasRoomForIt) {
    start();
    answer_query({intarray{1, 2}});
    ASSERT_TRUE(joined());
    EXPECT_EQ(network().PostMessage(9, 1, "hello", {}, 60), -1) << "not the local SSN";

    GetLocalNodeInfo().is_local_ssn = true;
    EXPECT_EQ(network().PostMessage(9, 1, "hello", {}, 60), 0);
    EXPECT_EQ(network().PostMessage(9, 1, "again", {}, 60), 0);
    stored_message held;
    ASSERT_TRUE(MessageHandler::Instance().get(9, held));
    EXPECT_EQ(held.text, "hello");
    std::vector<std::uint32_t> ids;
    MessageHandler::Instance().ids(ids);
    EXPECT_THAT(ids, ElementsAre(9u));

    stored_message filler = held;
    for (filler.id = 10; MessageHandler::Instance().add(filler); ++filler.id) {
    }
    EXPECT_EQ(network().PostMessage(1, 1, "past the bound", {}, 60), -1);
    EXPECT_FALSE(MessageHandler::Instance().has(1));
}

TEST_F(zr_p2p_network_test, UndeliveredPeerSnRequestsAreFreed) {
    // Off the framework's thread the request is posted; cancelled before delivery, it must not leak.
    start();
    no_sns callback;
    std::thread([&] {
        ZrP2pNetworkInterface::Instance().GetPeerSn(sn_in_field({1, 2}, 2, "x", ssn_address), &callback, 3);
    }).join();
    ZrP2pNetworkInterface::Instance().cancel_messages();
    EXPECT_THAT(callback.heard, IsEmpty());
}

/// A value that a user's edit, or a damaged file, left in the store: a number or a text.
struct stored_value {
    std::string section;
    std::string key;
    std::variant<std::int64_t, std::string> value;

    void store() const {
        if (const auto* number = std::get_if<std::int64_t>(&value))
            setting::set_int64(section, key, *number);
        else
            setting::set_string(section, key, std::get<std::string>(value));
    }
};

struct damaged_store_case {
    std::string name;
    std::vector<stored_value> values;

    friend void PrintTo(const damaged_store_case& shown, std::ostream* out) { *out << shown.name; }
};

/// The node starts from a store that holds damaged values.
class damaged_store_test : public zr_p2p_network_test, public testing::WithParamInterface<damaged_store_case> {
public:
    /// The hand-set clock runs a second at a time, so that SNs named by the store that nobody plays time out.
    bool joins_within(std::chrono::seconds span) {
        for (std::chrono::seconds waited{}; waited < span; ++waited) {
            run_until_idle();
            if (GetLocalNodeInfo().state == node_state::joined) return true;
            advance(1s);
        }
        return false;
    }
};

TEST_P(damaged_store_test, TheNodeStillStartsAndJoins) {
    for (const stored_value& damaged : GetParam().values) damaged.store();
    start();
    answer_query({intarray{1, 2}});
    EXPECT_TRUE(joins_within(60s));
    EXPECT_THAT(overlay.dialled(), testing::Contains(sn_address));
}

const std::string record = "P2pNetWork";
constexpr std::int64_t two_to_the_32 = std::int64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Cases, damaged_store_test,
    testing::Values(damaged_store_case{"EverKnownEntryWithoutAComma",
                                       {{record, "EverKnownSnNum", 2},
                                        {record, "EverKnownSn_0", "16777343.15555"},
                                        {record, "EverKnownSn_1", "16777343"}}},
                    damaged_store_case{"EverKnownEntriesOfTheWrongShape",
                                       {{record, "EverKnownSnNum", 4},
                                        {record, "EverKnownSn_0", "16777343.15555,many"},
                                        {record, "EverKnownSn_1", "16777343.75555,3"},
                                        {record, "EverKnownSn_2", "1.2.3,4"},
                                        {record, "EverKnownSn_3", ",,"}}},
                    damaged_store_case{"CountsOfMinusOne",
                                       {{record, "RecentlyCommunicateSnNum", -1},
                                        {record, "EverKnownSnNum", -1},
                                        {"P2pMessage", "MessageNumber", -1},
                                        {"ServerSnInfo", "ServerSnCount", -1}}},
                    damaged_store_case{"CountsThatWrapInThirtyTwoBits",
                                       {{record, "RecentlyCommunicateSnNum", two_to_the_32 - 1},
                                        {record, "EverKnownSnNum", two_to_the_32 + 3}}},
                    damaged_store_case{"HugeCountsWithFewEntries",
                                       {{record, "RecentlyCommunicateSnNum", two_to_the_32 * 1000},
                                        {record, "RecentlyCommunicateSnInfo_0", "1.2.3"},
                                        {record, "EverKnownSnNum", 1'000'000'000},
                                        {"P2pMessage", "MessageNumber", 1'000'000'000},
                                        {"P2pMessage", "Message_0", "many#kinds#of#damage#here"}}},
                    damaged_store_case{"TextWhereANumberGoes",
                                       {{record, "RecentlyCommunicateSnNum", "many"},
                                        {record, "GetSnTimeOut", "soon"},
                                        {record, "MaxGetsnTimes", "8"}}},
                    damaged_store_case{"NumbersPastTheirType",
                                       {{record, "GetSnTimeOut", -1},
                                        {record, "MaxGetsnTimes", -1},
                                        {record, "PingInterval", two_to_the_32},
                                        {record, "TcpListenerPort", 70000}}},
                    damaged_store_case{"SsnPortPastTheTop", {{record, "SsnInfo", "127.0.1.1:97890"}}},
                    damaged_store_case{"SsnPortThatIsNoNumber", {{record, "SsnInfo", "127.0.1.1:port"}}},
                    damaged_store_case{"SsnWithoutAPort", {{record, "SsnInfo", "127.0.1.1"}}}),
    [](const testing::TestParamInfo<damaged_store_case>& param) { return param.param.name; });

} // namespace
} // namespace vantrel

namespace vantrel {
namespace {

constexpr ip_endpoint stranger{{{127, 0, 3, 1}}, 15555};

/// What a joined leaf does with the sockets that others open to it.
class incoming_connection_test : public zr_p2p_network_test {
public:
    incoming_connection_test() {
        start();
        answer_query({intarray{1, 2}});
        EXPECT_TRUE(joined());
        overlay.add(stranger);
        overlay.connect_from(stranger);
        run_until_idle();
    }

    void send(overlay::message& command) {
        overlay.send(stranger, command);
        run_until_idle();
    }

    const std::vector<std::unique_ptr<overlay::message>>& heard() { return overlay.at(stranger).received; }
};

TEST_F(incoming_connection_test, AFirstCommandOfAnotherKindIsIgnoredAndTheSocketClosedBySweep) {
    overlay::commandping ping;
    ping.netid = sn_in_field({1, 2}, 2, "0000000000000abc", stranger);
    send(ping);
    advance(P2pConnectionHandler::lifetime_seconds * 1s);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_EQ(overlay.at(stranger).closes, 0);
    advance(2s);
    EXPECT_EQ(overlay.at(stranger).closes, 1);
}

TEST_F(incoming_connection_test, AHandshakeOfAChildIsRefusedByALeaf) {
    overlay::commandhandshake handshake;
    handshake.mynetid = sn_in_field({1, 2}, 2, "0000000000000abc", stranger);
    send(handshake);
    ASSERT_EQ(heard().size(), 1u);
    const auto* answer = dynamic_cast<const overlay::commandhandshakeresp*>(heard()[0].get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->result, 1);
    EXPECT_TRUE(network().nodes().begin()->second->children().empty());
}

TEST_F(incoming_connection_test, AnSnLookupWithoutFieldsIsAnsweredWithFailureAndTheSocketGoes) {
    overlay::commandgetsn request;
    send(request);
    ASSERT_EQ(heard().size(), 1u);
    const auto* answer = dynamic_cast<const overlay::commandgetsnresp*>(heard()[0].get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->result, 2);
    advance(2s);
    EXPECT_EQ(overlay.at(stranger).closes, 1) << "answered, the socket goes at the next sweep";
}

TEST_F(incoming_connection_test, PastTheBoundTheOldestAdoptedSessionsCloseForNewcomersAndTheSnLinkStays) {
    constexpr std::size_t beyond = 50;
    const auto flooder = [](std::size_t index) {
        return ip_endpoint{{{127, 0, 4, static_cast<std::uint8_t>(index % 250)}},
                           static_cast<std::uint16_t>(20000 + index / 250)};
    };
    for (std::size_t index = 0; index < P2pConnectionHandler::max_adopted + beyond; ++index) {
        overlay.add(flooder(index));
        overlay.connect_from(flooder(index));
    }
    run_until_idle();

    EXPECT_EQ(P2pConnectionHandler::Instance().pending(), P2pConnectionHandler::max_adopted);
    // The fixture's own session was the oldest; then the first of the flood went.
    EXPECT_EQ(overlay.at(stranger).closes, 1);
    std::vector<std::size_t> closed;
    for (std::size_t index = 0; index < P2pConnectionHandler::max_adopted + beyond; ++index)
        if (overlay.at(flooder(index)).closes != 0) closed.push_back(index);
    ASSERT_EQ(closed.size(), beyond);
    EXPECT_EQ(closed.back(), beyond - 1);

    // The newest is served, and what the node had established before is as it was.
    overlay::commandgetsn request;
    overlay.send(flooder(P2pConnectionHandler::max_adopted + beyond - 1), request);
    run_until_idle();
    EXPECT_EQ(overlay.at(flooder(P2pConnectionHandler::max_adopted + beyond - 1)).received.size(), 1u);
    const ZrNode& node = *network().nodes().begin()->second;
    ASSERT_EQ(node.sns().size(), 1u);
    EXPECT_TRUE(node.sns().front()->live());
    EXPECT_EQ(overlay.at(sn_address).closes, 0);
    EXPECT_EQ(GetLocalNodeInfo().state, node_state::joined);
}

} // namespace
} // namespace vantrel
