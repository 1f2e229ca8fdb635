#include "foundation/device/asyn_server_normal_device.h"
#include "foundation/device/asyn_tcp_normal_device.h"
#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"
#include "support/refusing_socket.h"
#include "transfer/connection/p2p_connection.h"
#include "transfer/wire/handshake.h"

#include <cerrno>

namespace vantrel {
namespace {

using enum connection_way;

constexpr io_result no_way_left{.error = 10000};

std::vector<std::uint64_t> connect_counters() {
    const ptl_stat& counters = ptl_stat::instance();
    return {counters.value(counter::connect_all), counters.value(counter::connect_succ),
            counters.value(counter::tcp_direct_all), counters.value(counter::tcp_direct_succ)};
}

struct outgoing_connection : test::adapter_fixture {
    outgoing_connection() {
        ptl_stat::instance().reset(0);
        auto& listening = room_for(0);
        server.listen(listening, 0);
        await(listening);
        plan.peer.tcp_port = server.get_local_address().value().port;
    }

    io_result connect(p2p_connection& connection, std::string_view host = "127.0.0.1") {
        auto& operation = room_for(0);
        connection.connect(operation, host, 0, 0);
        return await(operation);
    }

    /// All that the peer gets from a connection that has been closed.
    std::string heard_by_peer() {
        auto &accepting = room_for(0), &receiving = room_for(100);
        server.accept(accepting);
        await(accepting);
        const auto accepted = accepting.take_accepted_device();
        accepted->recv(receiving);
        await(receiving);
        return std::string(text_of(receiving.transferred()));
    }

    asyn_server_normal_device server;
    connection_plan plan{.peer = {}, .ways = {tcp_direct}, .active = true};
};

TEST_F(outgoing_connection, names_the_application_in_a_handshake_unless_its_number_is_zero) {
    for (const std::uint32_t app_id : {0U, 10007U}) {
        plan.app_id = app_id;
        p2p_connection connection(plan);
        EXPECT_EQ(connect(connection), io_result{});
        connection.close();

        const std::string heard = heard_by_peer();
        handshake greeting;
        EXPECT_EQ(heard.size(), app_id == 0 ? 0U : 28U);
        EXPECT_EQ(greeting.decode_all(bytes_of(heard)) && greeting.is_valid(), app_id != 0);
        EXPECT_EQ(greeting.what_is_me, handshake_role::application);
        EXPECT_EQ(greeting.user_id, app_id);
    }
    EXPECT_EQ(connect_counters(), (std::vector<std::uint64_t>{2, 2, 2, 2}));
}

TEST_F(outgoing_connection, tries_every_way_before_it_gives_up_with_its_own_code) {
    server.close();
    plan.ways = {tcp_direct, tcp_direct};
    p2p_connection connection(plan);
    EXPECT_EQ(connect(connection), no_way_left);
    EXPECT_EQ(connect_counters(), (std::vector<std::uint64_t>{1, 0, 2, 0}));
}

TEST_F(outgoing_connection, tries_the_server_relay_as_a_way_of_its_own) {
    plan.ways = {server_relay}; // no relay server is known
    p2p_connection connection(plan);
    EXPECT_EQ(connect(connection), no_way_left);
    EXPECT_EQ(ptl_stat::instance().value(counter::server_relay_all), 1U);
    EXPECT_EQ(connection.transport_kind(), stream_transport::other);
}

TEST_F(outgoing_connection, prefers_the_address_in_the_record_and_is_counted_only_for_the_host) {
    plan.peer.ip = "127.0.0.1";
    plan.active = false;
    p2p_connection connection(plan);
    EXPECT_EQ(connect(connection, "127.0.0.2"), io_result{});
    EXPECT_EQ(ip_to_string(connection.get_remote_address().value().ip), "127.0.0.1");
    EXPECT_EQ(connect_counters(), (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

struct peeking_connection : test::adapter_fixture {
    std::string take(void (p2p_connection::*how)(asyn_io_operation&), std::size_t size) {
        auto& operation = room_for(size);
        (connection.*how)(operation);
        EXPECT_TRUE(await(operation).ok());
        return std::string(text_of(operation.transferred()));
    }

    test::memory_stream_pair stream;
    p2p_connection connection{stream.first->device()};
};

TEST_F(peeking_connection, a_peek_fills_its_window_and_takes_nothing_from_the_stream) {
    std::string sent;
    while (sent.size() < 1000) sent += std::to_string(sent.size());
    stream.second->write(sent);

    EXPECT_EQ(take(&p2p_connection::peek, 28), sent.substr(0, 28));
    EXPECT_EQ(take(&p2p_connection::peek, 8), sent.substr(0, 8));
    EXPECT_EQ(take(&p2p_connection::recv, 5), sent.substr(0, 5));
    EXPECT_EQ(take(&p2p_connection::peek, 300), sent.substr(5, 300));
    EXPECT_EQ(take(&p2p_connection::recv, 1024), sent.substr(5, 300));
    EXPECT_EQ(take(&p2p_connection::recv, 1), sent.substr(305, 1));
}

TEST_F(peeking_connection, a_peek_that_cannot_be_filled_fails_and_leaves_what_came) {
    auto& operation = room_for(4);
    stream.second->write("abc");
    connection.peek(operation);
    run_until_idle();
    EXPECT_FALSE(has_completed(operation));

    stream.first->fail(ECONNRESET);
    EXPECT_EQ(await(operation), io_result{.error = ECONNRESET});

    stream.first->fail(0);
    stream.second->shut_down();
    connection.peek(operation);
    EXPECT_EQ(await(operation), no_way_left);
    EXPECT_EQ(take(&p2p_connection::recv, 4), "abc");
}

using refused_connection = test::adapter_fixture;

// What the host refuses would otherwise wait for good. A connect tries its next way, and so ends as one whose ways
// failed; the host's own code is not passed on.
TEST_F(refused_connection, completes_each_operation_once_with_the_hosts_refusal) {
    constexpr io_result refused{.error = 0xFFFFFFFF, .bytes = 0};
    const struct {
        const char* what;
        void (*start)(p2p_connection&, asyn_io_operation&);
        io_result expected;
    } cases[] = {
        {"recv", [](p2p_connection& connection, asyn_io_operation& operation) { connection.recv(operation); }, refused},
        {"send", [](p2p_connection& connection, asyn_io_operation& operation) { connection.send(operation); }, refused},
        {"peek", [](p2p_connection& connection, asyn_io_operation& operation) { connection.peek(operation); }, refused},
        {"connect",
         [](p2p_connection& connection, asyn_io_operation& operation) { connection.connect(operation, "", 0, 0); },
         no_way_left},
    };
    for (const auto& c : cases) {
        p2p_connection connection(std::make_unique<asyn_tcp_normal_device>(make_com<test::refusing_socket>()));
        auto& operation = carrying("bytes");
        c.start(connection, operation);
        EXPECT_FALSE(has_completed(operation)) << c.what << " completed inside the call";
        EXPECT_EQ(await(operation), c.expected) << c.what;
        run_until_idle();
        EXPECT_FALSE(has_completed(operation)) << c.what;
    }
}

} // namespace
} // namespace vantrel
