// The ways of brokering and punching in server-SN mode: the request goes to the remote peer's server SNs, one at a
// time, each over a connection of its own.
#include "support/hex.h"
#include "transfer/runtime/local_address.h"
#include "transfer/runtime/local_node.h"
#include "traversal/broker/asyn_tcp_broker_socket.h"
#include "traversal/broker/udp_broker_strategy.h"
#include "traversal/direct/result_code.h"
#include "traversal/punch/udp_punch_hole_strategy.h"
#include "traversal/server/server_sn_fixture.h"
#include "traversal/strategy_owner.h"

#include <gmock/gmock.h>

#include <functional>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr ip_endpoint seen_by_server{{{198, 18, 5, 9}}, 6000};
constexpr ip_endpoint hello_source{{{198, 18, 5, 9}}, 6001};

std::string unreachable(udt_result result) {
    return "unreachable " + std::to_string(static_cast<std::uint32_t>(result));
}

std::uint32_t code(udt_result result) {
    return static_cast<std::uint32_t>(result);
}

/// A way that the test starts in server-SN mode, owned by `the_owner`, which notes its reports.
template <class Way>
class server_way : public test::server_sn_fixture {
protected:
    ~server_way() override { the_owner.strategy.reset(); }

    Way& start() {
        the_owner.strategy = std::make_unique<Way>(remote, 1, dials.maker());
        Way& strategy = *the_owner.strategy;
        strategy.set_event_handler(&the_owner);
        strategy.start(); // the owner may delete it in a report at once
        return strategy;
    }

    /// A way to fail: with `servers` server SNs, whose first `failing` fail to connect and whose next `stalling` hold
    /// their sends, and then `event`.
    struct failure {
        const char* what;
        std::size_t servers;
        std::size_t failing;
        std::function<void()> event;
        std::string report;
        std::size_t stalling = 0;
    };

    /// Each case from a fresh start: the way reports the failure and leaves no connection open.
    void expect_failures(const std::vector<failure>& cases) {
        for (const failure& c : cases) {
            SCOPED_TRACE(c.what);
            start_over(c.servers, c.failing);
            dials.stalling = c.stalling;
            the_owner.reports.clear();
            start();
            run_until_idle();
            if (c.event) c.event();
            run_until_idle();
            EXPECT_THAT(the_owner.reports, ElementsAre(c.report));
            expect_every_dial_closed(c.servers);
            ServerSnSession::Destroy();
        }
    }

    /// The send held on the first dial fails: the connection breaks after the connect.
    void fail_held_send() {
        EXPECT_THAT(the_owner.reports, IsEmpty());
        dials.made[0].streams.first->fail(10054);
    }

    /// Time runs to `limit`: nothing is reported before its last 100 ms.
    std::function<void()> quiet_until(std::chrono::milliseconds limit) {
        return [this, limit] {
            run_timers_for(limit - 100ms);
            EXPECT_THAT(the_owner.reports, IsEmpty());
            run_timers_for(100ms);
        };
    }

    test::strategy_owner<Way> the_owner;
};

// ---------------------------------------------------------------------------------------------------------------------
// Hole punching

class server_punch : public server_way<udp_punch_hole_strategy> {
protected:
    using state = udp_punch_hole_strategy::state;

    std::uint32_t sequence() const { return the_owner.strategy->sequence(); }

    test::byte_vector answer(std::uint8_t result) const {
        return wrapped(
            udp_traversal_request_response(sequence(), result, seen_by_server.ip.network_order(), seen_by_server.port));
    }

    std::vector<udp_traversal_hello> hellos_to(ip_endpoint destination) const {
        std::vector<udp_traversal_hello> hellos;
        for (const auto& datagram : link.sent)
            if (datagram.destination == destination &&
                datagram.id() == static_cast<std::uint8_t>(command_id::udp_traversal_hello))
                hellos.emplace_back().decode(datagram.packet());
        return hellos;
    }
};

TEST_F(server_punch, asks_the_next_server_sn_when_one_fails_and_punches_where_the_answer_points) {
    know_server_sns({test::server_sn(1), test::server_sn(2)});
    dials.failing = 1;
    udp_punch_hole_strategy& strategy = start();
    EXPECT_EQ(strategy.current_state(), state::looking_up);
    run_until_idle();

    ASSERT_EQ(dials.made.size(), 2U);
    EXPECT_EQ(dials.made[0].peer_id, "SERVER1");
    EXPECT_TRUE(dials.made[0].closed_by_the_node());
    EXPECT_THAT(requests_on(dials.made[0]), IsEmpty());
    // One framed, wrapped request, whose payload is the punching request itself.
    EXPECT_EQ(dials.made[1].peer_id, "SERVER2");
    EXPECT_THAT(requests_on(dials.made[1]),
                ElementsAre(encoded(udp_traversal_request(sequence(), remote.peer_id, local_peer_id()))));
    EXPECT_TRUE(dials.made[1].unread.empty());
    EXPECT_EQ(strategy.current_state(), state::requested);
    // The answer comes on the connection: nothing waits for it by datagram.
    EXPECT_EQ(registry().handlers<udp_traversal_request_response>().find(sequence()), nullptr);

    // The answer in two pieces: the first alone completes nothing.
    const test::byte_vector whole = answer(udp_traversal_request_response::found);
    dials.made[1].streams.second->write(const_bytes(whole).first(7));
    run_until_idle();
    EXPECT_EQ(strategy.current_state(), state::requested);
    dials.made[1].streams.second->write(const_bytes(whole).subspan(7));
    run_until_idle();
    EXPECT_EQ(strategy.current_state(), state::greeting);
    EXPECT_EQ(hellos_to(seen_by_server).size(), 1U);

    // The 12-second limit ended with the answer.
    run_timers_for(13000ms);
    EXPECT_THAT(the_owner.reports, IsEmpty());
    EXPECT_EQ(hellos_to(seen_by_server).size(), 5U);

    const std::scoped_lock held(transfer_layer_lock());
    registry()
        .handlers<udp_traversal_hello>()
        .find(sequence())
        ->handle(hello_source, udp_traversal_hello(sequence(), remote.peer_id, hello_side::answering));
    EXPECT_THAT(the_owner.reports, ElementsAre("reachable 198.18.5.9:6001 remote-peer-0001"));
}

TEST_F(server_punch, connects_over_reliable_udp_to_the_udp_port_or_else_over_tcp_to_the_tcp_port) {
    know_server_sns({test::server_sn(1)});
    for (const bool udp : {true, false}) {
        set_udp_enabled(udp);
        dials.made.clear();
        start();
        ASSERT_EQ(dials.made.size(), 1U);
        EXPECT_EQ(dials.made[0].use_udp, udp);
        EXPECT_EQ(dials.made[0].host, "10.0.0.1");
        EXPECT_EQ(dials.made[0].port, udp ? 7001 : 8001);
        the_owner.strategy->stop();
    }
    set_udp_enabled(true);
}

TEST_F(server_punch, fails_with_the_code_of_what_went_wrong) {
    expect_failures({
        {"no server SN serves the peer", 0, 0, {}, unreachable(udt_result::no_server_sn)},
        {"the connection to every server SN fails", 2, 2, {}, unreachable(udt_result::server_sns_exhausted)},
        {"the server SN refuses", 1, 0, [this] { dials.made[0].streams.second->write(answer(1)); },
         unreachable(udt_result::punch_sns_exhausted)},
        {"no answer within 12 s", 1, 0, quiet_until(12000ms), unreachable(udt_result::punch_sns_exhausted)},
        {"the server SN sends something else, and then the limit passes", 1, 0,
         [this] {
             dials.made[0].streams.second->write(wrapped(udp_broker_hello(sequence(), 0)));
             run_until_idle();
             EXPECT_THAT(the_owner.reports, IsEmpty());
             run_timers_for(12000ms);
         },
         unreachable(udt_result::punch_sns_exhausted)},
        {"the send to the only server SN fails once it is connected", 1, 0, [this] { fail_held_send(); },
         unreachable(udt_result::server_sns_exhausted), 1},
    });
}

TEST_F(server_punch, stopped_or_deleted_in_any_state_leaves_no_connection_route_or_timer) {
    know_server_sns({test::server_sn(1)});
    the_owner.only_listens = true;
    const std::function<void()> reach[] = {
        [] {},                        // connecting
        [this] { run_until_idle(); }, // the request is out
        [this] {                      // exchanging hellos
            run_until_idle();
            dials.made[0].streams.second->write(answer(udp_traversal_request_response::found));
            run_until_idle();
        },
    };
    for (const bool deleted : {false, true}) {
        for (std::size_t stage = 0; stage < std::size(reach); ++stage) {
            SCOPED_TRACE(std::to_string(stage) + (deleted ? " deleted" : " stopped"));
            dials.made.clear();
            link.sent.clear();
            udp_punch_hole_strategy& strategy = start();
            reach[stage]();
            const std::uint32_t which = sequence();
            if (deleted)
                the_owner.strategy.reset();
            else
                strategy.stop();
            EXPECT_TRUE(dials.made[0].closed_by_the_node());
            EXPECT_EQ(registry().handlers<udp_traversal_hello>().find(which), nullptr);
            const std::size_t sent = link.sent.size();
            run_timers_for(30000ms);
            run_until_idle();
            EXPECT_EQ(link.sent.size(), sent);
            EXPECT_THAT(the_owner.reports, IsEmpty());
            if (!deleted) {
                EXPECT_EQ(strategy.current_state(), state::idle);
            }
            the_owner.strategy.reset();
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// UDP broker

class server_udp_broker : public server_way<udp_broker_strategy> {
protected:
    using state = udp_broker_strategy::state;
};

TEST_F(server_udp_broker, hands_its_request_to_the_first_server_sn_that_takes_it_and_waits_for_the_hello) {
    know_server_sns({test::server_sn(1), test::server_sn(2)});
    dials.failing = 1;
    udp_broker_strategy& strategy = start();
    EXPECT_EQ(strategy.current_state(), state::idle); // until a server SN has the request
    run_until_idle();

    ASSERT_EQ(dials.made.size(), 2U);
    EXPECT_THAT(requests_on(dials.made[0]), IsEmpty());
    EXPECT_THAT(requests_on(dials.made[1]),
                ElementsAre(encoded(udp_broker_request(strategy.session_id(), remote.peer_id, local_peer_id(),
                                                       local_ip_address().network_order(), udp_socket::local_port()))));
    EXPECT_TRUE(dials.made[1].unread.empty());
    EXPECT_EQ(strategy.current_state(), state::requested);
    // Nothing is read on the connection, and it stays open until the hello.
    dials.made[1].streams.second->write("whatever the server SN says");
    run_until_idle();
    EXPECT_FALSE(dials.made[1].closed_by_the_node());
    EXPECT_THAT(the_owner.reports, IsEmpty());

    EXPECT_TRUE(hello_arrives(strategy.session_id(), hello_source));
    EXPECT_THAT(the_owner.reports, ElementsAre("reachable 198.18.5.9:6001 remote-peer-0001"));
    EXPECT_TRUE(dials.made[1].closed_by_the_node());
}

TEST_F(server_udp_broker, fails_with_the_code_of_what_went_wrong) {
    expect_failures({
        {"no server SN serves the peer", 0, 0, {}, unreachable(udt_result::no_server_sn)},
        {"the connection to every server SN fails", 2, 2, {}, unreachable(udt_result::server_sn_unreachable)},
        {"no hello within 12 s", 1, 0, quiet_until(12000ms), unreachable(udt_result::server_sns_exhausted)},
        {"the send to the only server SN fails once it is connected", 1, 0, [this] { fail_held_send(); },
         unreachable(udt_result::server_sn_unreachable), 1},
    });
}

TEST_F(server_udp_broker, stopped_or_deleted_while_connecting_or_waiting_leaves_no_connection_route_or_timer) {
    know_server_sns({test::server_sn(1)});
    the_owner.only_listens = true;
    for (const bool deleted : {false, true}) {
        for (const bool connected : {false, true}) {
            SCOPED_TRACE(std::string(connected ? "waiting" : "connecting") + (deleted ? " deleted" : " stopped"));
            dials.made.clear();
            udp_broker_strategy& strategy = start();
            if (connected) run_until_idle();
            const std::uint32_t session = strategy.session_id();
            if (deleted)
                the_owner.strategy.reset();
            else
                strategy.stop();
            EXPECT_TRUE(dials.made[0].closed_by_the_node());
            EXPECT_FALSE(hello_arrives(session, hello_source));
            run_timers_for(13000ms);
            run_until_idle();
            EXPECT_THAT(the_owner.reports, IsEmpty());
            the_owner.strategy.reset();
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// TCP broker

class server_tcp_broker : public test::server_sn_fixture {
protected:
    using stage = asyn_tcp_broker_socket::stage;
    static constexpr std::uint16_t listening_port = 5678;

    std::unique_ptr<asyn_tcp_broker_socket> make_socket() {
        return std::make_unique<asyn_tcp_broker_socket>(remote, 1, listening_port, dials.maker());
    }

    static tcp_broker_socket_table& table() { return tcp_broker_socket_table::instance(); }

    bool no_timer_runs() {
        run_until_idle();
        return !loop.time_to_next_timer();
    }
};

TEST_F(server_tcp_broker, asks_the_next_server_sn_when_one_fails_and_takes_the_reverse_connection) {
    know_server_sns({test::server_sn(1), test::server_sn(2)});
    dials.failing = 1;
    const auto socket = make_socket();
    asyn_io_operation& connecting = room_for(0);
    socket->connect(connecting, "ignored", 1, 0);
    EXPECT_EQ(socket->current_stage(), stage::asking_server_sns);
    run_until_idle();

    ASSERT_EQ(dials.made.size(), 2U);
    EXPECT_THAT(requests_on(dials.made[0]), IsEmpty());
    EXPECT_THAT(requests_on(dials.made[1]),
                ElementsAre(encoded(tcp_broker_request(socket->sequence(), remote.peer_id, local_peer_id(),
                                                       local_ip_address().network_order(), listening_port))));
    EXPECT_TRUE(dials.made[1].unread.empty());
    EXPECT_EQ(socket->current_stage(), stage::waiting);
    EXPECT_EQ(table().find(socket->sequence()), socket.get());
    EXPECT_FALSE(has_completed(connecting));

    const test::memory_stream_pair reverse;
    socket->on_reverse_connected(reverse.first->device());
    EXPECT_EQ(await(connecting), io_result{});
    EXPECT_EQ(table().size(), 0U);
    EXPECT_TRUE(no_timer_runs());
}

TEST_F(server_tcp_broker, completes_its_connect_with_the_code_of_what_went_wrong) {
    const struct {
        const char* what;
        std::size_t servers;
        std::size_t failing;
        std::uint32_t code;
    } cases[] = {
        {"no server SN serves the peer", 0, 0, code(udt_result::no_server_sn)},
        {"the connection to every server SN fails", 2, 2, code(udt_result::server_sn_connect_failed)},
        {"no reverse connection within 60 s", 1, 0, code(udt_result::tcp_broker_no_callback)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_over(c.servers, c.failing);
        const auto socket = make_socket();
        asyn_io_operation& connecting = room_for(0);
        socket->connect(connecting, "", 0, 0);
        run_until_idle();
        if (c.code == code(udt_result::tcp_broker_no_callback)) {
            advance(59999ms);
            EXPECT_FALSE(has_completed(connecting));
            advance(1ms);
        }
        EXPECT_EQ(await(connecting), io_result{.error = c.code});
        EXPECT_EQ(socket->current_stage(), stage::failed);
        EXPECT_EQ(table().size(), 0U);
        expect_every_dial_closed(c.servers);
        EXPECT_TRUE(no_timer_runs());
        ServerSnSession::Destroy();
    }
}

TEST_F(server_tcp_broker, closed_or_deleted_while_asking_or_waiting_leaves_no_entry_connection_or_timer) {
    know_server_sns({test::server_sn(1)});
    for (const bool deleted : {false, true}) {
        for (const bool connected : {false, true}) {
            SCOPED_TRACE(std::string(connected ? "waiting" : "asking") + (deleted ? " deleted" : " closed"));
            dials.made.clear();
            auto socket = make_socket();
            asyn_io_operation& connecting = room_for(0);
            socket->connect(connecting, "", 0, 0);
            if (connected) run_until_idle();
            EXPECT_EQ(socket->current_stage(), connected ? stage::waiting : stage::asking_server_sns);
            if (deleted)
                socket.reset();
            else
                socket->close();
            EXPECT_TRUE(dials.made[0].closed_by_the_node());
            EXPECT_EQ(table().size(), 0U);
            EXPECT_TRUE(no_timer_runs());
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// The exchange itself, as a way that keeps the stream uses it

class keeps_the_stream final : public server_sn_exchange_owner {
public:
    void on_server_sn_connected(const overlay::netid& server) override {
        heard.push_back("connected " + server.peerid);
    }
    void on_server_sn_answer(const_bytes payload) override {
        heard.push_back("answer " + std::string(text_of(payload)));
        device = exchange->release_device();
    }
    void on_server_sns_failed() override { heard.emplace_back("all failed"); }

    std::unique_ptr<server_sn_exchange> exchange;
    std::unique_ptr<asyn_tcp_device> device;
    std::vector<std::string> heard;
};

class server_sn_exchange_use : public test::server_sn_fixture {};

TEST_F(server_sn_exchange_use, reads_exactly_one_command_and_leaves_what_follows_on_the_stream) {
    keeps_the_stream owner;
    owner.exchange = std::make_unique<server_sn_exchange>(
        owner, server_sn_exchange::options{.use_udp = false, .read_answer = true, .deadline = std::nullopt},
        dials.maker());
    owner.exchange->start({test::server_sn(3)}, udp_broker_hello(5, 6));
    run_until_idle();
    ASSERT_EQ(dials.made.size(), 1U);
    EXPECT_THAT(requests_on(dials.made[0]), ElementsAre(encoded(udp_broker_hello(5, 6))));

    // The answer and the first bytes of what the stream carries next arrive together.
    test::byte_vector bytes = wrapped(udp_broker_hello(7, 8));
    const std::string_view behind = "the stream goes on";
    bytes.insert(bytes.end(), behind.begin(), behind.end());
    dials.made[0].streams.second->write(bytes);
    run_until_idle();
    EXPECT_THAT(owner.heard, ElementsAre("connected SERVER3", "answer " + encoded(udp_broker_hello(7, 8))));
    ASSERT_NE(owner.device, nullptr);
    EXPECT_FALSE(owner.exchange->has_connection());

    std::string rest;
    while (rest.size() < behind.size()) {
        asyn_io_operation& reading = room_for(64);
        owner.device->recv(reading);
        const io_result read = await(reading);
        ASSERT_TRUE(read.ok() && read.bytes > 0) << "the stream ended after " << rest.size() << " bytes";
        rest += text_of(reading.transferred());
    }
    EXPECT_EQ(rest, behind);
}

// The server has taken the request, so no other is asked it again: a packet would arrive twice.
TEST_F(server_sn_exchange_use, takes_an_answer_that_announces_too_much_for_one_that_is_no_wrapped_message) {
    keeps_the_stream owner;
    owner.exchange = std::make_unique<server_sn_exchange>(
        owner, server_sn_exchange::options{.use_udp = false, .read_answer = true, .deadline = std::nullopt},
        dials.maker());
    owner.exchange->start({test::server_sn(3), test::server_sn(4)}, udp_broker_hello(5, 6));
    run_until_idle();
    dials.made[0].streams.second->write(test::hex("64000000 01000000 01001000"));
    run_until_idle();
    EXPECT_THAT(owner.heard, ElementsAre("connected SERVER3", "answer "));
    EXPECT_EQ(dials.made.size(), 1U);
}

} // namespace
} // namespace vantrel
