#include "foundation/base/little_endian.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/session/session_manager.h"
#include "support/adapter_fixture.h"
#include "support/hex.h"
#include "support/udp_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::byte_vector;

constexpr ip_endpoint peer{{{127, 0, 0, 9}}, 4000};
constexpr ip_endpoint stranger{{{127, 0, 0, 10}}, 4000};
constexpr std::uint32_t peer_socket = 777;
constexpr std::uint32_t first_socket_that_the_peer_opens = 501; // and on from there, none of them peer_socket

byte_vector bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

/// Keeps what the component sends, in place of the shared port's socket.
struct recording_link final : datagram_link {
    struct sent {
        byte_vector bytes; ///< behind the channel number
        ip_endpoint destination;
    };

    recording_link() { replace_datagram_link(this); }
    ~recording_link() { replace_datagram_link(nullptr); }

    int send_to(const_bytes datagram, ip_endpoint destination) override {
        EXPECT_EQ(load_little_endian<udp_channel>(datagram), udp_channel::overlay);
        log.push_back({{datagram.begin() + udp_socket::channel_size, datagram.end()}, destination});
        return static_cast<int>(datagram.size());
    }

    std::optional<session_packet> last() const {
        if (log.empty()) return std::nullopt;
        return read_session_packet(log.back().bytes);
    }

    std::vector<sent> log;
};

struct sink_log final : syn_io_handler {
    void on_failed(P2pNetworkSocket& socket) override {
        ++failed;
        if (on_failure) on_failure(socket);
    }
    void on_sent(P2pNetworkSocket& /*socket*/) override { ++sent; }
    void on_connected(P2pNetworkSocket& /*socket*/) override { ++connected; }

    int failed = 0, sent = 0, connected = 0;
    std::function<void(P2pNetworkSocket&)> on_failure;
};

struct adopter final : incoming_session_handler {
    void Adopt(std::unique_ptr<P2pNetworkSocket> socket) override { sockets.push_back(std::move(socket)); }
    std::vector<std::unique_ptr<P2pNetworkSocket>> sockets;
};

/// A manager on a recording link; the test plays the peer by handing it datagrams.
class session_manager_test : public test::adapter_fixture {
public:
    session_manager_test() {
        clock.advance(10s);
        manager = &SessionManager::Instance();
        EXPECT_EQ(manager->Start(), 0);
        manager->set_incoming_handler(&incoming);
    }
    ~session_manager_test() override {
        incoming.sockets.clear();
        socket.reset();
        SessionManager::Destroy();
        UniqIDGenerator::destroy();
        run_until_idle();
    }

    void inject(session_header header, const_bytes payload = {}, ip_endpoint from = peer, bool handle = true) {
        byte_vector datagram(udp_socket::channel_size + session_header::wire_size + payload.size());
        const mutable_bytes room(datagram);
        store_little_endian(room, udp_channel::overlay);
        write_session_header(room.subspan(udp_socket::channel_size), header);
        copy_bytes(room.subspan(udp_socket::channel_size + session_header::wire_size), payload);
        ASSERT_TRUE(deliver_datagram(datagram, from));
        if (handle) run_until_idle();
    }

    /// A socket of this node, connected to `peer_socket` at `peer`.
    P2pNetworkSocket& connected_socket() {
        socket = std::make_unique<P2pNetworkSocket>(peer);
        socket->set_handler(&standing);
        EXPECT_EQ(socket->connect(nullptr, &sink), 0);
        const auto connect = link.last();
        inject({.a = peer_socket, .b = socket->local_id(), .c = connect->header.c});
        EXPECT_EQ(socket->state(), P2pNetworkSocket::socket_state::connected);
        link.log.clear();
        return *socket;
    }

    int deliveries(std::uint32_t to, std::uint32_t sequence, std::string_view payload, ip_endpoint from = peer) {
        inject({.a = peer_socket, .b = to, .c = sequence}, bytes(payload), from);
        return static_cast<int>(socket->queued());
    }

    recording_link link;
    adopter incoming;
    sink_log sink, standing;
    SessionManager* manager = nullptr;
    std::unique_ptr<P2pNetworkSocket> socket;
};

TEST_F(session_manager_test, ConnectIsAcceptedOnlyByTheAddressDialled) {
    socket = std::make_unique<P2pNetworkSocket>(peer);
    asyn_io_operation& operation = room_for(0);
    ASSERT_EQ(socket->connect(&operation, nullptr), 0);
    EXPECT_EQ(socket->state(), P2pNetworkSocket::socket_state::connecting);
    ASSERT_EQ(link.log.size(), 1u);
    EXPECT_EQ(link.log[0].destination, peer);
    const std::uint32_t sequence = link.last()->header.c;
    byte_vector expected = test::hex("80712E01");
    for (const std::uint32_t value : {socket->local_id(), 0u, sequence}) {
        expected.resize(expected.size() + 4);
        store_little_endian(mutable_bytes(expected).last(4), value);
    }
    EXPECT_EQ(link.log[0].bytes, expected);

    inject({.a = peer_socket, .b = socket->local_id(), .c = sequence}, {}, stranger);
    EXPECT_EQ(socket->state(), P2pNetworkSocket::socket_state::connecting);
    inject({.a = peer_socket, .b = socket->local_id(), .c = sequence});
    EXPECT_EQ(socket->state(), P2pNetworkSocket::socket_state::connected);
    EXPECT_EQ(socket->remote_id(), peer_socket);
    EXPECT_EQ(await(operation), (io_result{0, 0}));
}

TEST_F(session_manager_test, RepeatedConnectGetsTheSameAcceptAndOneSocket) {
    inject({.a = 500, .b = 0, .c = 900});
    ASSERT_EQ(incoming.sockets.size(), 1u);
    const P2pNetworkSocket& accepted = *incoming.sockets[0];
    EXPECT_EQ(accepted.state(), P2pNetworkSocket::socket_state::connected);
    EXPECT_EQ(accepted.remote(), peer);
    EXPECT_EQ(link.last()->header, (session_header{accepted.local_id(), 500, 900}));

    inject({.a = 500, .b = 0, .c = 900});
    EXPECT_EQ(incoming.sockets.size(), 1u);
    ASSERT_EQ(link.log.size(), 2u);
    EXPECT_EQ(link.log[0].bytes, link.log[1].bytes);
}

TEST_F(session_manager_test, DataIsAcknowledgedEachTimeAndDeliveredOnceWithinAMinute) {
    const std::uint32_t local = connected_socket().local_id();
    EXPECT_EQ(deliveries(local, 1000, "one"), 1);
    EXPECT_EQ(deliveries(local, 1000, "one"), 1);
    ASSERT_EQ(link.log.size(), 2u);
    for (const auto& sent : link.log) {
        EXPECT_EQ(sent.destination, peer);
        EXPECT_EQ(read_session_packet(sent.bytes)->header, (session_header{peer_socket, local, 1000}));
    }
    advance(30s);
    EXPECT_EQ(deliveries(local, 1000, "one"), 1);
    advance(32s);
    EXPECT_EQ(deliveries(local, 1000, "one"), 2);
}

TEST_F(session_manager_test, PastTheBoundTheOldestDataKeysAreForgottenFirst) {
    P2pNetworkSocket& connected = connected_socket();
    const auto drain = [&] {
        while (connected.queued() != 0) {
            asyn_io_operation& taken = room_for(16);
            ASSERT_EQ(connected.receive(&taken), 0);
            ASSERT_TRUE(await(taken).ok());
        }
    };
    for (std::uint32_t sequence = 1; sequence <= SessionManager::max_remembered_data; ++sequence)
        inject({.a = peer_socket, .b = connected.local_id(), .c = sequence}, bytes("data"));
    drain();
    EXPECT_EQ(deliveries(connected.local_id(), 1, "data"), 0) << "the oldest is still remembered";

    EXPECT_EQ(deliveries(connected.local_id(), SessionManager::max_remembered_data + 1, "data"), 1);
    drain();
    EXPECT_EQ(deliveries(connected.local_id(), 1, "data"), 1) << "forgotten for the newcomer";
    EXPECT_EQ(deliveries(connected.local_id(), SessionManager::max_remembered_data, "data"), 1)
        << "a recent one is still a duplicate";
}

TEST_F(session_manager_test, DataFromAnotherSocketOrAddressIsAcknowledgedButNotDelivered) {
    const std::uint32_t local = connected_socket().local_id();
    inject({.a = peer_socket + 1, .b = local, .c = 1000}, bytes("forged"));
    EXPECT_EQ(deliveries(local, 1001, "forged", stranger), 0);
    EXPECT_EQ(link.log.size(), 2u);
    EXPECT_EQ(link.log.back().destination, stranger);
    inject({.a = peer_socket, .b = local + 1000, .c = 1002}, bytes("nobody"));
    EXPECT_EQ(link.log.size(), 2u) << "data for no socket is not acknowledged";
    EXPECT_EQ(deliveries(local, 1003, "real"), 1);
}

TEST_F(session_manager_test, PayloadsWaitForTheNextReceive) {
    P2pNetworkSocket& connected = connected_socket();
    inject({.a = peer_socket, .b = connected.local_id(), .c = 1000}, bytes("early"));
    asyn_io_operation& first = room_for(1);
    ASSERT_EQ(connected.receive(&first), 0);
    EXPECT_EQ(await(first), (io_result{0, 5}));
    EXPECT_EQ(byte_vector(first.window().begin(), first.window().end()), bytes("early"));

    asyn_io_operation& replaced = room_for(64);
    asyn_io_operation& second = room_for(64);
    connected.receive(&replaced);
    connected.receive(&second);
    inject({.a = peer_socket, .b = connected.local_id(), .c = 1001}, bytes("late"));
    EXPECT_EQ(await(second), (io_result{0, 4}));
    EXPECT_FALSE(has_completed(replaced));
    EXPECT_EQ(connected.queued(), 0u);
}

TEST_F(session_manager_test, EachSocketQueuesUpToItsOwnBoundAndAcknowledgesWhatItDrops) {
    struct owner_case {
        std::string_view name;
        bool accepted;                    ///< opened by the peer, else by this node
        std::optional<std::size_t> bound; ///< what the owner sets, if anything
        std::size_t expected;
    };
    const owner_case cases[] = {
        {"socket of this node", false, std::nullopt, P2pNetworkSocket::default_receive_limit},
        {"socket that a peer opened", true, std::nullopt, P2pNetworkSocket::accepted_receive_limit},
        {"socket whose owner reads a burst", true, 1000, 1000},
    };
    std::uint32_t sequence = 1;
    std::uint32_t opened_by_peer = first_socket_that_the_peer_opens;
    for (const owner_case& test : cases) {
        SCOPED_TRACE(test.name);
        incoming.sockets.clear();
        P2pNetworkSocket* target = nullptr;
        std::uint32_t remote = peer_socket;
        if (test.accepted) {
            remote = opened_by_peer++;
            inject({.a = remote, .b = 0, .c = sequence++});
            ASSERT_EQ(incoming.sockets.size(), 1u);
            target = incoming.sockets[0].get();
        } else {
            target = &connected_socket();
        }
        if (test.bound) target->set_receive_limit(*test.bound);
        link.log.clear();

        // Sent all at once, as a burst waits in the framework's queue.
        const std::size_t sent = test.expected + 10;
        for (std::size_t index = 0; index < sent; ++index)
            inject({.a = remote, .b = target->local_id(), .c = sequence++}, bytes(std::to_string(index)), peer, false);
        run_until_idle();
        EXPECT_EQ(link.log.size(), sent) << "each is acknowledged";
        ASSERT_EQ(target->queued(), test.expected);

        for (std::size_t index = 0; index < test.expected; ++index) {
            asyn_io_operation& taken = room_for(16);
            ASSERT_EQ(target->receive(&taken), 0);
            ASSERT_TRUE(await(taken).ok());
            ASSERT_EQ(byte_vector(taken.window().begin(), taken.window().end()), bytes(std::to_string(index)))
                << "the first are kept, in order";
        }
        EXPECT_EQ(target->queued(), 0u);
    }
}

TEST_F(session_manager_test, SendCarriesOnePayloadThatFitsADatagram) {
    P2pNetworkSocket& connected = connected_socket();
    EXPECT_EQ(connected.send(&carrying(std::string(SessionManager::max_payload + 1, 'x')), &sink), -1);
    EXPECT_TRUE(link.log.empty());

    asyn_io_operation& operation = carrying(std::string(SessionManager::max_payload, 'x'));
    const std::uint64_t traffic = SessionManager::traffic_bytes();
    ASSERT_EQ(connected.send(&operation, nullptr), 0);
    EXPECT_EQ(SessionManager::traffic_bytes() - traffic, 16 + SessionManager::max_payload);
    ASSERT_EQ(link.log.size(), 1u);
    EXPECT_EQ(link.log[0].bytes.size(), 16 + SessionManager::max_payload);
    const session_header header = link.last()->header;
    EXPECT_EQ(header.a, connected.local_id());
    EXPECT_EQ(header.b, peer_socket);

    inject(header, {}, stranger);
    EXPECT_FALSE(has_completed(operation));
    inject(header);
    EXPECT_EQ(await(operation), (io_result{0, 16 + SessionManager::max_payload}));
}

TEST_F(session_manager_test, UnansweredRequestIsSentSixTimesThenFails) {
    P2pNetworkSocket& connected = connected_socket();
    ASSERT_EQ(connected.send(&carrying("ping"), &sink), 0);
    asyn_io_operation& without_sink = carrying("pong");
    ASSERT_EQ(connected.send(&without_sink, nullptr), 0);
    advance(20s);
    EXPECT_EQ(link.log.size(), 12u);
    EXPECT_EQ(sink.failed, 1) << "one report for the socket in one pass";
    EXPECT_FALSE(has_completed(without_sink));

    ASSERT_EQ(connected.send(&without_sink, nullptr), 0);
    advance(20s);
    EXPECT_EQ(await(without_sink).error, SessionManager::request_timed_out);
}

TEST_F(session_manager_test, PeerCloseIsReportedOnceAndTheSinkMayDeleteTheSocket) {
    P2pNetworkSocket& connected = connected_socket();
    connected.send(&carrying("pending"), &sink);
    standing.on_failure = [this](P2pNetworkSocket&) { socket.reset(); };

    inject({.a = 0, .b = connected.local_id(), .c = 0}, {}, stranger);
    EXPECT_EQ(standing.failed, 0);
    inject({.a = 0, .b = connected.local_id(), .c = 0});
    EXPECT_EQ(standing.failed, 1);
    EXPECT_EQ(socket, nullptr);
    advance(20s);
    EXPECT_EQ(sink.failed, 0) << "the dropped request is not resent";
}

TEST_F(session_manager_test, PeerCloseWithoutSinkCompletesTheFirstOperationHeld) {
    P2pNetworkSocket& connected = connected_socket();
    connected.set_handler(nullptr);
    asyn_io_operation& receive = room_for(8);
    connected.receive(&receive);
    inject({.a = 0, .b = connected.local_id(), .c = 0});
    EXPECT_EQ(await(receive), (io_result{0, 0}));
    EXPECT_EQ(connected.state(), P2pNetworkSocket::socket_state::idle);
}

TEST_F(session_manager_test, CloseTellsThePeerAndDropsPendingRequests) {
    P2pNetworkSocket& connected = connected_socket();
    connected.send(&carrying("pending"), &sink);
    connected.close();
    EXPECT_EQ(link.last()->header, (session_header{0, peer_socket, 0}));
    EXPECT_EQ(link.last()->kind, session_packet_kind::close);
    link.log.clear();
    advance(20s);
    EXPECT_TRUE(link.log.empty());
    EXPECT_EQ(sink.failed, 0);
}

TEST_F(session_manager_test, DatagramThatWaitedFiveSecondsIsDropped) {
    P2pNetworkSocket& connected = connected_socket();
    inject({.a = peer_socket, .b = connected.local_id(), .c = 1000}, bytes("old"), peer, false);
    clock.advance(5s);
    run_until_idle();
    EXPECT_EQ(connected.queued(), 0u);
    inject({.a = peer_socket, .b = connected.local_id(), .c = 1001}, bytes("new"), peer, false);
    clock.advance(4s);
    run_until_idle();
    EXPECT_EQ(connected.queued(), 1u);
}

TEST_F(session_manager_test, DatagramsBeyondThoseWaitingForTheFrameworkAreDroppedUntilTheyAreHandled) {
    constexpr std::uint32_t beyond = 10;
    for (std::uint32_t socket_id = 1; socket_id <= SessionManager::max_waiting_datagrams + beyond; ++socket_id)
        inject({.a = socket_id, .b = 0, .c = socket_id}, {}, peer, false);
    run_until_idle();
    EXPECT_EQ(incoming.sockets.size(), SessionManager::max_waiting_datagrams);
    inject({.a = 1'000'000, .b = 0, .c = 1'000'000});
    EXPECT_EQ(incoming.sockets.size(), SessionManager::max_waiting_datagrams + 1) << "handled, they make room";
}

/// Samples that take a socket's time-out from 300 ms to `target`.
void reach_rto(P2pNetworkSocket& socket, std::uint32_t target) {
    while (socket.rto_ms() != target) {
        const std::uint32_t now = socket.rto_ms();
        if (2 * target < now)
            socket.UpdateRto(0);
        else if (2 * target - now < 2 * now)
            socket.UpdateRto(2 * target - now);
        else
            socket.UpdateRto(2 * now);
    }
}

TEST_F(session_manager_test, RetransmissionTimeOutFollowsTheSamples) {
    struct rto_case {
        std::uint32_t rto, sample, expected;
    };
    const rto_case cases[] = {
        {300, 100, 200}, {30, 5, 20}, {300, 700, 450}, {800, 1700, 1000}, {300, 599, 449}, {20, 0, 20},
    };
    for (const rto_case& test : cases) {
        P2pNetworkSocket sampled(peer);
        reach_rto(sampled, test.rto);
        sampled.UpdateRto(test.sample);
        EXPECT_EQ(sampled.rto_ms(), test.expected) << test.rto << " after " << test.sample;
    }
}

/// Reads every payload that reaches an accepted socket, and so, as a node connection does, lets the socket hold what
/// comes faster than it reads.
class command_reader final : public asyn_io_handler {
public:
    void start(P2pNetworkSocket& socket) {
        socket_ = &socket;
        socket.set_receive_limit(P2pNetworkSocket::default_receive_limit);
        operation_ = create_operation(16);
        socket.receive(operation_);
    }
    std::vector<std::string> received;

private:
    void on_complete(asyn_io_operation& operation) override {
        const const_bytes window = operation.window();
        received.emplace_back(window.begin(), window.end());
        socket_->receive(operation_);
    }
    P2pNetworkSocket* socket_ = nullptr;
    asyn_io_operation* operation_ = nullptr;
};

struct link_case {
    std::uint64_t seed;
    test::link_conditions conditions;
};

void PrintTo(const link_case& test, std::ostream* out) {
    *out << "seed " << test.seed << ", loss " << test.conditions.loss << ", duplication " << test.conditions.duplication
         << ", reordering " << test.conditions.reordering;
}

/// One manager on the link in memory: a socket of node A dials node B, and the link brings it back to the same
/// manager, which accepts it, so both ends of the connection are driven through the lossy link.
class session_link_test : public test::adapter_fixture, public testing::WithParamInterface<link_case> {
public:
    session_link_test()
        : network(GetParam().seed, GetParam().conditions, [this] { return clock.uptime(); }),
          simulation(clock, network, [this] { run_until_idle(); }) {
        clock.advance(10s);
        SessionManager& manager = SessionManager::Instance(SessionManager::receiver_thread::not_owned);
        manager.Start();
        manager.set_incoming_handler(&incoming);
    }
    ~session_link_test() override {
        readers.clear();
        incoming.sockets.clear();
        SessionManager::Destroy();
        UniqIDGenerator::destroy();
        run_until_idle();
    }

    test::udp_network network;
    test::udp_simulation simulation;
    adopter incoming;
    std::vector<std::unique_ptr<command_reader>> readers;
};

TEST_P(session_link_test, EachCommandIsDeliveredOnce) {
    SCOPED_TRACE(testing::Message() << "seed " << network.seed());
    constexpr int commands = 60;
    P2pNetworkSocket dialling(test::udp_network::node_b);
    sink_log sink;
    ASSERT_EQ(dialling.connect(nullptr, &sink), 0);
    ASSERT_TRUE(simulation.run_until([&] { return sink.connected == 1 && !incoming.sockets.empty(); }, 60s));
    ASSERT_EQ(incoming.sockets.size(), 1u);
    readers.push_back(std::make_unique<command_reader>());
    readers.back()->start(*incoming.sockets[0]);

    std::vector<std::string> sent;
    for (int i = 0; i < commands; ++i) {
        sent.push_back("command " + std::to_string(i));
        ASSERT_EQ(dialling.send(&carrying(sent.back()), &sink), 0);
    }
    ASSERT_TRUE(simulation.run_until([&] { return sink.sent + sink.failed == commands; }, 120s));
    simulation.run_for(10s); // late duplicates
    EXPECT_EQ(sink.failed, 0);
    EXPECT_EQ(incoming.sockets.size(), 1u) << "a repeated connect made a second socket";

    std::vector<std::string> received = readers.back()->received;
    std::ranges::sort(sent);
    std::ranges::sort(received);
    EXPECT_EQ(received, sent);
}

INSTANTIATE_TEST_SUITE_P(lossy, session_link_test,
                         testing::Values(link_case{1, {.loss = 0.1, .duplication = 0.2, .reordering = 0.1}},
                                         link_case{2, {.loss = 0.1, .duplication = 0.2, .reordering = 0.1}},
                                         link_case{3, {.loss = 0.05, .duplication = 0.5, .reordering = 0.3}},
                                         link_case{4, {.loss = 0, .duplication = 0.9, .delay = 50ms}}));

} // namespace
} // namespace vantrel
