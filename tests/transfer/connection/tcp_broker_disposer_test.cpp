#include "foundation/device/asyn_server_normal_device.h"
#include "support/adapter_fixture.h"
#include "support/memory_stream_pair.h"
#include "transfer/connection/p2p_transfer_acceptor.h"
#include "transfer/connection/passive_connection_dispatcher.h"
#include "transfer/connection/tcp_broker_disposer.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/handshake.h"
#include "traversal/broker/asyn_tcp_broker_socket.h"
#include "traversal/direct/result_code.h"
#include "traversal/wire/traversal_commands.h"

#include <set>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr ip_address loopback{{127, 0, 0, 1}};
constexpr std::uint32_t sequence = 0x01020304;

/// What would have left the shared port.
struct datagram_catcher final : datagram_link {
    int send_to(const_bytes datagram, ip_endpoint destination) override {
        sent.emplace_back(destination, test::byte_vector(datagram.begin(), datagram.end()));
        return static_cast<int>(datagram.size());
    }
    std::vector<std::pair<ip_endpoint, test::byte_vector>> sent;
};

struct application final : p2p_connection_acceptor {
    std::uint32_t priority() override { return 0; }
    bool recognise(const_bytes first_bytes) override { return first_bytes.size() == 8; }
    void accept(std::unique_ptr<p2p_connection> connection) override { accepted = std::move(connection); }
    void packet(std::string_view /*data*/) override {}

    std::unique_ptr<p2p_connection> accepted;
};

/// The reverse handshake for `sequence`, its check value aside, as it must stand on the wire.
test::byte_vector reverse_handshake() {
    test::byte_vector bytes = test::hex("204E 0A 01 14000000 04030201 00000000");
    const std::uint64_t check = hash64(bytes);
    for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<std::uint8_t>(check >> shift));
    const test::byte_vector user_id = test::hex("00000000");
    bytes.insert(bytes.end(), user_id.begin(), user_id.end());
    return bytes;
}

class broker_connection : public test::adapter_fixture {
protected:
    broker_connection() {
        load_transfer_settings();
        set_local_peer_id("requester-00001");
        replace_datagram_link(&link);
        create_udp_sender(std::make_unique<ignore_all>());
        dispatcher->register_acceptor(app);
    }
    ~broker_connection() override {
        disposer.reset();
        p2p_transfer_acceptor::destroy();
        passive_connection_dispatcher::destroy();
        destroy_udp_sender();
        replace_datagram_link(nullptr);
    }

    struct ignore_all final : iudp_data_handler {
        void on_datagram(ip_endpoint, udp_channel, const_bytes, cipher_type) override {}
    };

    /// The requester's side, played by hand: a listening socket.
    std::uint16_t listen(asyn_server_normal_device& server) {
        asyn_io_operation& listening = room_for(0);
        server.listen(listening, 0);
        EXPECT_TRUE(await(listening).ok());
        return server.get_local_address().value().port;
    }

    std::unique_ptr<asyn_tcp_device> accept(asyn_server_normal_device& server) {
        asyn_io_operation& accepting = room_for(0);
        server.accept(accepting);
        if (!run_until([&] { return has_completed(accepting); })) return nullptr;
        return accepting.take_accepted_device();
    }

    std::string read_exactly(asyn_io_device& device, std::size_t count) {
        std::string text;
        while (text.size() < count) {
            asyn_io_operation& reading = room_for(count - text.size());
            device.recv(reading);
            if (const io_result result = await(reading); !result.ok() || result.bytes == 0) break;
            text += text_of(reading.transferred());
        }
        return text;
    }

    void command(std::uint16_t port, std::uint8_t reliable_udp = 0, std::uint8_t reverse = 0,
                 std::uint32_t which = sequence) {
        disposer->on_broker_command("remote-peer-0001", loopback.network_order(), port, which, 0, reliable_udp,
                                    reverse);
    }

    datagram_catcher link;
    application app;
    passive_connection_dispatcher* dispatcher = &passive_connection_dispatcher::create();
    p2p_transfer_acceptor* acceptor = &p2p_transfer_acceptor::create();
    std::unique_ptr<tcp_broker_disposer> disposer = std::make_unique<tcp_broker_disposer>();
};

TEST_F(broker_connection, the_same_command_through_three_sns_opens_one_connection_back) {
    asyn_server_normal_device requester;
    const std::uint16_t port = listen(requester);
    std::jthread([&] {
        for (int copy = 0; copy < 3; ++copy) command(port);
        command(port, 0, 0, sequence + 1);
    }).join();

    // Two connections come, one for each sequence.
    std::multiset<std::uint32_t> sequences;
    for (int connection = 0; connection < 2; ++connection) {
        const auto accepted = accept(requester);
        ASSERT_TRUE(accepted);
        handshake greeting;
        EXPECT_TRUE(greeting.decode_all(bytes_of(read_exactly(*accepted, 28))));
        sequences.insert(greeting.sequence);
    }
    EXPECT_EQ(sequences, (std::multiset{sequence, sequence + 1}));
    EXPECT_EQ(disposer->pending_count(), 0U);
}

TEST_F(broker_connection, opens_with_the_handshake_plain_or_wrapped_for_a_relay_server) {
    asyn_server_normal_device requester;
    const std::uint16_t port = listen(requester);
    const test::byte_vector plain = reverse_handshake();

    command(port, 0, 0);
    const auto direct = accept(requester);
    ASSERT_TRUE(direct);
    EXPECT_EQ(read_exactly(*direct, 28), text_of(plain));

    command(port, 0, 1);
    const auto relayed = accept(requester);
    ASSERT_TRUE(relayed);
    const std::string wrapped = read_exactly(*relayed, 46);
    ASSERT_EQ(wrapped.size(), 46U);
    // The sequence of the wrapper is the overlay's; all else is fixed.
    EXPECT_EQ(wrapped.substr(0, 4), text_of(test::hex("64000000")));
    EXPECT_EQ(wrapped.substr(8),
              std::string(text_of(test::hex("22000000 6400 1C000000"))) + std::string(text_of(plain)));
}

TEST_F(broker_connection, connects_back_over_reliable_udp_to_the_udp_port) {
    udt_timer::create_driven();
    transfer_layer_registry::create();
    command(4321, 1, 0);
    run_until_idle();
    transfer_layer_registry::destroy();
    udt_timer::destroy();

    ASSERT_FALSE(link.sent.empty());
    EXPECT_EQ(link.sent.front().first, (ip_endpoint{loopback, 4321}));
    // Channel 8080, then a reliable-UDP packet of version 10000 and id 100, a connection request.
    EXPECT_EQ(test::byte_vector(link.sent.front().second.begin(), link.sent.front().second.begin() + 5),
              test::hex("901F 1027 64"));
}

TEST_F(broker_connection, a_connection_back_that_fails_is_dropped_and_the_command_may_come_again) {
    asyn_server_normal_device requester;
    const std::uint16_t port = listen(requester);
    requester.close();
    command(port);
    EXPECT_TRUE(run_until([&] { return disposer->pending_count() == 0; }));

    asyn_server_normal_device again;
    asyn_io_operation& listening = room_for(0);
    again.listen(listening, port);
    if (!await(listening).ok()) GTEST_SKIP() << "the port was taken meanwhile";
    command(port);
    EXPECT_TRUE(accept(again));
}

TEST_F(broker_connection, opens_at_most_64_connections_back_at_once) {
    asyn_server_normal_device requester;
    const std::uint16_t port = listen(requester);
    for (std::uint32_t which = 0; which < tcp_broker_disposer::max_pending + 10; ++which)
        command(port, 0, 0, sequence + which);
    EXPECT_EQ(disposer->pending_count(), tcp_broker_disposer::max_pending);
    disposer.reset();
    run_until_idle();
}

TEST_F(broker_connection, commands_still_under_way_when_the_disposer_goes_are_dropped) {
    asyn_server_normal_device requester;
    const std::uint16_t port = listen(requester);
    command(port, 0, 0, sequence);
    std::jthread([&] { command(port, 0, 0, sequence + 1); }).join();
    EXPECT_EQ(disposer->pending_count(), 1U);
    disposer.reset();
    run_until_idle();
}

/// A broker socket of this node, waiting for the reverse connection.
class reverse_connection : public broker_connection {
protected:
    asyn_io_operation& start_waiting(asyn_tcp_broker_socket& socket) {
        asyn_io_operation& connecting = room_for(0);
        socket.connect(connecting, "", 0, 0);
        net_address sn;
        sn.ip = "127.0.0.1";
        sn.udp_port = 4001;
        socket.on_sn_list({sn});
        return connecting;
    }

    static std::string reverse_greeting(std::uint32_t which) {
        test::byte_vector bytes(handshake::wire_size);
        handshake(handshake_role::broker_reverse, which, 0, 0).encode(bytes);
        return std::string(text_of(bytes));
    }

    net_address peer = [] {
        net_address address;
        address.peer_id = "remote-peer-0001";
        return address;
    }();
};

TEST_F(reverse_connection, reaches_the_socket_that_waits_under_its_sequence_and_no_other) {
    const struct {
        const char* what;
        std::function<void(asyn_tcp_broker_socket&)> before;
        bool taken;
    } cases[] = {
        {"waiting", {}, true},
        {"timed out", [this](auto&) { advance(60s); }, false},
        {"closed", [](auto& socket) { socket.close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asyn_tcp_broker_socket socket(peer, 0, 5678);
        asyn_io_operation& connecting = start_waiting(socket);
        if (c.before) c.before(socket);
        run_until_idle();
        const bool completed = has_completed(connecting);

        const test::memory_stream_pair stream;
        acceptor->accept_socket(std::make_unique<p2p_connection>(stream.first->device()));
        stream.second->write(reverse_greeting(socket.sequence()) + "first bytes");
        run_until_idle();

        EXPECT_EQ(stream.first->is_closed(), !c.taken);
        EXPECT_EQ(tcp_broker_socket_table::instance().size(), 0U);
        if (!c.taken) continue;
        EXPECT_FALSE(completed);
        EXPECT_EQ(await(connecting), io_result{});
        EXPECT_EQ(read_exactly(socket, 11), "first bytes");
    }
}

TEST_F(reverse_connection, a_broker_socket_and_the_disposer_join_over_loopback_and_carry_bytes_both_ways) {
    acceptor->listen(0);
    ASSERT_TRUE(run_until([&] { return acceptor->port() != 0; }));
    asyn_tcp_broker_socket socket(peer, 0, acceptor->port());
    asyn_io_operation& connecting = start_waiting(socket);

    // The SN's part: the request becomes a command to the peer, which is this same node.
    ASSERT_EQ(link.sent.size(), 1U);
    tcp_broker_request request;
    request.decode(const_bytes(link.sent[0].second).subspan(udp_socket::channel_size));
    disposer->on_broker_command(request.requestor_peer_id, loopback.network_order(), request.requestor_port,
                                request.sequence, 0, 0, 0);
    EXPECT_EQ(await(connecting), io_result{});

    const std::string greeting = "the requester speaks first, and at length";
    asyn_io_operation& sending = carrying(greeting);
    socket.send(sending);
    EXPECT_TRUE(await(sending).ok());
    ASSERT_TRUE(run_until([&] { return app.accepted != nullptr; }));
    EXPECT_EQ(read_exactly(*app.accepted, greeting.size()), greeting);

    asyn_io_operation& answering = carrying("and the peer answers");
    app.accepted->send(answering);
    EXPECT_TRUE(await(answering).ok());
    EXPECT_EQ(read_exactly(socket, 20), "and the peer answers");
}

} // namespace
} // namespace vantrel
