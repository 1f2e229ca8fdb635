#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"
#include "transfer/runtime/local_address.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/broker/asyn_tcp_broker_socket.h"
#include "traversal/direct/result_code.h"
#include "traversal/wire/traversal_commands.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using stage = asyn_tcp_broker_socket::stage;

constexpr std::uint16_t listening_port = 5678;

/// The requests that would have left the shared port, with where they were going.
class request_catcher final : public datagram_link {
public:
    int send_to(const_bytes datagram, ip_endpoint destination) override {
        tcp_broker_request request;
        request.decode(datagram.subspan(udp_socket::channel_size));
        sent.emplace_back(destination, request);
        return static_cast<int>(datagram.size());
    }

    std::vector<std::pair<ip_endpoint, tcp_broker_request>> sent;
};

net_address sn(std::string ip, std::uint16_t udp_port) {
    net_address address;
    address.peer_id = "sn-" + ip;
    address.ip = std::move(ip);
    address.udp_port = udp_port;
    return address;
}

std::uint32_t code(udt_result result) {
    return static_cast<std::uint32_t>(result);
}

class broker_socket : public test::adapter_fixture {
protected:
    broker_socket() {
        load_transfer_settings();
        set_local_peer_id("requester-00001");
        replace_datagram_link(&link);
        create_udp_sender(std::make_unique<ignore_all>());
        peer.peer_id = "remote-peer-0001";
    }
    ~broker_socket() override {
        destroy_udp_sender();
        replace_datagram_link(nullptr);
    }

    struct ignore_all final : iudp_data_handler {
        void on_datagram(ip_endpoint, udp_channel, const_bytes, cipher_type) override {}
    };

    std::unique_ptr<asyn_tcp_broker_socket> make_socket(std::uint8_t mode = 0) {
        return std::make_unique<asyn_tcp_broker_socket>(peer, mode, listening_port);
    }

    /// Connects the socket, and has its lookup find `sns`.
    asyn_io_operation& connect_with_sns(asyn_tcp_broker_socket& socket, const std::vector<net_address>& sns) {
        asyn_io_operation& operation = room_for(0);
        socket.connect(operation, "ignored", 1, 0);
        run_until_idle();
        EXPECT_EQ(socket.current_stage(), stage::looking_up);
        socket.on_sn_list(sns);
        return operation;
    }

    static tcp_broker_socket_table& table() { return tcp_broker_socket_table::instance(); }

    /// Neither the socket's timer nor its lookup's is left.
    bool no_timer_runs() {
        run_until_idle();
        return !loop.time_to_next_timer();
    }

    net_address peer;
    request_catcher link;
};

TEST_F(broker_socket, sends_one_request_to_each_sn_and_waits_in_the_table_under_its_sequence) {
    const auto socket = make_socket();
    asyn_io_operation& connecting = connect_with_sns(
        *socket, {sn("192.0.2.1", 4001), sn("no address", 4002), sn("192.0.2.3", 0), sn("192.0.2.4", 4004)});

    ASSERT_EQ(link.sent.size(), 2U);
    EXPECT_EQ(link.sent[0].first, (ip_endpoint{{{192, 0, 2, 1}}, 4001}));
    EXPECT_EQ(link.sent[1].first, (ip_endpoint{{{192, 0, 2, 4}}, 4004}));
    for (const auto& [_, request] : link.sent) {
        EXPECT_EQ(request.sequence, socket->sequence());
        EXPECT_EQ(request.remote_peer_id, "remote-peer-0001");
        EXPECT_EQ(request.requestor_peer_id, "requester-00001");
        EXPECT_EQ(request.requestor_ip, local_ip_address().network_order());
        EXPECT_EQ(request.requestor_port, listening_port);
    }
    EXPECT_NE(socket->sequence(), 0U);
    EXPECT_EQ(table().find(socket->sequence()), socket.get());
    EXPECT_EQ(socket->current_stage(), stage::waiting);

    // No repetition while it waits.
    advance(59000ms);
    EXPECT_EQ(link.sent.size(), 2U);
    EXPECT_FALSE(has_completed(connecting));
}

TEST_F(broker_socket, carries_the_reverse_connection_once_it_arrives_and_does_nothing_before) {
    const auto socket = make_socket();
    asyn_io_operation& connecting = connect_with_sns(*socket, {sn("192.0.2.1", 4001)});

    asyn_io_operation& early_read = room_for(16);
    socket->recv(early_read);
    socket->send(carrying("too early"));
    EXPECT_FALSE(socket->get_remote_address());
    run_until_idle();
    EXPECT_FALSE(has_completed(early_read));

    const test::memory_stream_pair stream;
    socket->on_reverse_connected(stream.first->device());
    EXPECT_EQ(await(connecting), io_result{});
    EXPECT_EQ(table().size(), 0U);
    EXPECT_EQ(socket->current_stage(), stage::connected);
    EXPECT_TRUE(no_timer_runs());

    // The stream moves pieces of any size; what matters is that they pass.
    asyn_io_operation& sending = carrying("to the peer");
    socket->send(sending);
    const io_result sent = await(sending);
    EXPECT_TRUE(sent.ok());
    EXPECT_EQ(text_of(stream.second->read()), std::string_view("to the peer").substr(0, sent.bytes));
    stream.second->write("to the requester");
    asyn_io_operation& reading = room_for(64);
    socket->recv(reading);
    EXPECT_TRUE(await(reading).ok());
    EXPECT_TRUE(std::string_view("to the requester").starts_with(text_of(reading.transferred())));
    EXPECT_NE(reading.get_result().bytes, 0U);
    EXPECT_EQ(socket->get_remote_address(), (ip_endpoint{{{127, 0, 0, 2}}, 1002}));
}

TEST_F(broker_socket, fails_with_the_code_of_its_way_and_leaves_the_table) {
    const struct {
        const char* what;
        std::uint8_t mode;
        std::function<void(asyn_tcp_broker_socket&)> event;
        std::uint32_t code;
    } cases[] = {
        {"no server SN is known", 1, {}, code(udt_result::no_server_sn)},
        {"the lookup fails", 0, [](auto& socket) { socket.on_sn_failed(code(udt_result::no_usable_sn)); },
         code(udt_result::no_usable_sn)},
        {"no reverse connection within 60 s", 0,
         [this](auto& socket) {
             socket.on_sn_list({sn("192.0.2.1", 4001)});
             advance(59999ms);
             EXPECT_EQ(table().size(), 1U);
             advance(1ms);
         },
         code(udt_result::tcp_broker_no_callback)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto socket = make_socket(c.mode);
        asyn_io_operation& connecting = room_for(0);
        socket->connect(connecting, "", 0, 0);
        if (c.event) c.event(*socket);
        EXPECT_EQ(await(connecting), io_result{.error = c.code});
        EXPECT_EQ(socket->current_stage(), stage::failed);
        EXPECT_EQ(table().size(), 0U);
        EXPECT_TRUE(no_timer_runs());

        // What comes late finds nobody: a list sends nothing, a connection is closed.
        link.sent.clear();
        socket->on_sn_list({sn("192.0.2.1", 4001)});
        const test::memory_stream_pair late;
        socket->on_reverse_connected(late.first->device());
        EXPECT_TRUE(late.first->is_closed());
        EXPECT_TRUE(link.sent.empty());
        run_until_idle();
        EXPECT_FALSE(has_completed(connecting));
    }
}

TEST_F(broker_socket, closed_or_deleted_at_any_stage_leaves_no_entry_timer_or_lookup) {
    const std::function<void(asyn_tcp_broker_socket&, asyn_io_operation&)> reach[] = {
        [](auto&, auto&) {},
        [](auto& socket, auto& operation) { socket.connect(operation, "", 0, 0); },
        [](auto& socket, auto& operation) {
            socket.connect(operation, "", 0, 0);
            socket.on_sn_list({sn("192.0.2.1", 4001)});
        },
    };
    for (const bool deleted : {false, true}) {
        for (std::size_t stage_index = 0; stage_index < std::size(reach); ++stage_index) {
            SCOPED_TRACE(testing::Message() << (deleted ? "deleted" : "closed") << " at stage " << stage_index);
            auto socket = make_socket();
            asyn_io_operation& connecting = room_for(0);
            reach[stage_index](*socket, connecting);
            run_until_idle();
            if (deleted)
                socket.reset();
            else
                socket->close();

            EXPECT_EQ(table().size(), 0U);
            EXPECT_TRUE(no_timer_runs());
            if (stage_index != 0) {
                EXPECT_EQ(await(connecting), io_result::failure(result_code::aborted));
            }
            advance(100s);
            EXPECT_FALSE(has_completed(connecting));
            if (!socket) continue;

            link.sent.clear();
            socket->on_sn_list({sn("192.0.2.1", 4001)});
            EXPECT_TRUE(link.sent.empty());
            socket->connect(connecting, "", 0, 0);
            EXPECT_EQ(await(connecting), io_result::failure(result_code::aborted));
        }
    }
}

TEST_F(broker_socket, closing_a_connected_socket_closes_its_connection) {
    auto socket = make_socket();
    asyn_io_operation& connecting = connect_with_sns(*socket, {sn("192.0.2.1", 4001)});
    const test::memory_stream_pair stream;
    socket->on_reverse_connected(stream.first->device());
    EXPECT_EQ(await(connecting), io_result{});

    socket->close();
    EXPECT_TRUE(stream.first->is_closed());
    EXPECT_TRUE(no_timer_runs());
}

} // namespace
} // namespace vantrel
