// The UDP side of the command server, spoken to over loopback by the node's own light reliable-UDP engine, as the
// server-SN link dials it, with the transfer runtime running as in a node: the shared port and its receiver thread,
// the registry, the sender of channel 8080 and the timer thread. The servers run on a thread of their own.
#include "foundation/base/little_endian.h"
#include "foundation/store/setting.h"
#include "overlay/servers/server_sn_connection.h"
#include "overlay/wire/server_sn_command.h"
#include "servers/command_server.h"
#include "servers/server_sn_server.h"
#include "servers/session_payload.h"
#include "servers/simplified_udt_stream.h"
#include "support/adapter_fixture.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "transfer/wire/handshake.h"
#include "transfer/wire/transfer_commands.h"
#include "transfer/wire/udt_cmd.h"
#include "traversal/wire/traversal_commands.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using servers::byte_vector;
using servers::command_server;
using servers::connection_id;
using servers::peer_endpoint;
using servers::stream_kind;

constexpr std::string_view server_peer_id = "sn-under-test";
constexpr std::string_view relay_peer_id = "relay-under-test";
constexpr std::string_view node_peer_id = "node-under-test";
const asio::ip::address_v4 loopback = asio::ip::address_v4::loopback();

std::uint16_t free_udp_port() {
    asio::io_context context;
    asio::ip::udp::socket probe(context, asio::ip::udp::endpoint(loopback, 0));
    return probe.local_endpoint().port();
}

/// A command with an empty body: the 12-byte header and the id.
byte_vector bare_command(std::uint16_t id) {
    byte_vector frame(14);
    store_little_endian(mutable_bytes(frame).subspan(8), std::uint32_t{2});
    store_little_endian(mutable_bytes(frame).subspan(12), id);
    return frame;
}

byte_vector pattern(std::size_t size, std::uint8_t seed) {
    byte_vector bytes(size);
    for (std::size_t at = 0; at < size; ++at)
        bytes[at] = static_cast<std::uint8_t>((at * 131 + at / 1377 + seed) & 0xFF);
    return bytes;
}

std::string text_of(const byte_vector& bytes) {
    return {bytes.begin(), bytes.end()};
}

/// Runs a context on a thread of its own, where the servers are made, used and destroyed.
class server_thread {
public:
    server_thread() : guard_(asio::make_work_guard(context)), worker_([this] { context.run(); }) {}
    ~server_thread() {
        guard_.reset();
        context.stop();
    }

    template <class Action>
    auto call(Action action) {
        std::packaged_task<decltype(action())()> task(std::move(action));
        auto result = task.get_future();
        asio::post(context, [&task] { task(); });
        return result.get();
    }

    asio::io_context context;

private:
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::jthread worker_;
};

/// This process as a node: its runtime, and a device that dials the server as the server-SN link does.
class node_fixture : public adapter_fixture {
public:
    node_fixture() {
        load_transfer_settings();
        set_local_peer_id(std::string(node_peer_id));
        setting::set_int("p2p_transfer_layer", "port_udp", free_udp_port());
        transfer_layer_registry::create();
        EXPECT_TRUE(start_udp_dispatcher());
        create_udp_sender(std::make_unique<udp_data_handler_imp>());
        udt_timer::create();
        // The component's clock follows real time here, moved by a thread of its own, as the servers' does.
        clock_thread_ = std::jthread([this](const std::stop_token& stop) {
            auto last = std::chrono::steady_clock::now();
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
                const auto passed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last);
                clock.advance(passed);
                last += passed;
            }
        });
    }

    ~node_fixture() override {
        for (auto& device : devices_) device->close();
        devices_.clear();
        udt_timer::destroy();
        clock_thread_ = {};
        destroy_udp_sender();
        stop_udp_dispatcher();
        transfer_layer_registry::destroy();
        run_until_idle();
    }

    /// Connected to the server's UDP side as the server-SN link does it, or with `full` as the relay socket does, to
    /// the peer `peer_id`; null when that fails.
    asyn_tcp_device* dial(std::uint16_t port, bool full = false, std::string peer_id = std::string(relay_peer_id)) {
        if (full)
            devices_.push_back(std::make_unique<asyn_udt_socket_device>(
                std::make_unique<udp_direct_connect_strategy>(std::move(peer_id)), cipher_type::plain));
        else
            devices_.push_back(make_server_sn_device(std::string(server_peer_id), true));
        asyn_tcp_device& device = *devices_.back();
        asyn_io_operation& connecting = room_for(0);
        device.connect(connecting, loopback.to_string(), port, full ? 1 : 0);
        const io_result connected = await(connecting);
        EXPECT_TRUE(connected.ok()) << connected.error;
        return connected.ok() ? &device : nullptr;
    }

    bool send(asyn_tcp_device& device, const byte_vector& bytes) {
        asyn_io_operation& sending = carrying(text_of(bytes));
        for (std::uint32_t sent = 0; sent < bytes.size();) {
            sending.set_data_range(sent, size32(bytes) - sent);
            device.send(sending);
            const io_result result = await(sending);
            if (!result.ok() || result.bytes == 0) return false;
            sent += result.bytes;
        }
        return true;
    }

    /// Until `count` bytes have come, or the stream has ended.
    byte_vector receive(asyn_tcp_device& device, std::size_t count) {
        constexpr std::uint32_t room = 65536;
        byte_vector received;
        asyn_io_operation& receiving = room_for(room);
        while (received.size() < count) {
            receiving.set_data_range(0, room);
            device.recv(receiving);
            const io_result result = await(receiving);
            if (!result.ok() || result.bytes == 0) break;
            const const_bytes got = receiving.transferred();
            received.insert(received.end(), got.begin(), got.end());
        }
        return received;
    }

    /// One whole command, header included.
    byte_vector receive_command(asyn_tcp_device& device) {
        byte_vector frame = receive(device, 12);
        if (frame.size() < 12) return frame;
        const auto length = load_little_endian<std::uint32_t>(const_bytes(frame).subspan(8));
        if (frame.size() < 12 + length) {
            const byte_vector rest = receive(device, 12 + length - frame.size());
            frame.insert(frame.end(), rest.begin(), rest.end());
        }
        return frame;
    }

    /// The signalling command that the next session packet on `link` carries.
    template <class Command>
    std::optional<Command> receive_wrapped(asyn_tcp_device& link) {
        const std::unique_ptr<SsnBaseCmd> decoded = make_server_sn_command(receive_command(link));
        if (!decoded || decoded->id != server_sn_command_id::session_packed) return std::nullopt;
        return servers::unwrap<Command>(bytes_of(static_cast<const commandsessionpacked&>(*decoded).data));
    }

    /// A getconfig gets the lists.
    void expect_lists(asyn_tcp_device& device) {
        commandgetconfig request(0, std::string(node_peer_id), 1, 1);
        ASSERT_TRUE(send(device, encode_server_sn_command(request)));
        const std::unique_ptr<SsnBaseCmd> decoded = make_server_sn_command(receive_command(device));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->id, server_sn_command_id::get_config_resp);
        ASSERT_FALSE(decoded->ended_early);
        const auto* answer = static_cast<const commandgetconfigresp*>(decoded.get());
        EXPECT_EQ(answer->result, 0);
        ASSERT_EQ(answer->serversn_list.size(), 1U);
        EXPECT_EQ(answer->serversn_list[0].peerid, server_peer_id);
    }

    server_thread servers;

private:
    std::vector<std::unique_ptr<asyn_tcp_device>> devices_;
    std::jthread clock_thread_;
};

commandgetconfigresp one_server_sn() {
    commandgetconfigresp lists;
    overlay::netid entry;
    entry.field.push_back(1);
    entry.level = 4;
    entry.peerid = std::string(server_peer_id);
    lists.serversn_list.push_back(entry);
    return lists;
}

/// This node's login to the server SN.
commandlogin node_login() {
    commandlogin login;
    login.netid = one_server_sn().serversn_list[0];
    login.netid.peerid = std::string(node_peer_id);
    return login;
}

class server_sn_fixture : public node_fixture {
public:
    explicit server_sn_fixture(std::chrono::seconds idle_limit = std::chrono::seconds(30)) {
        servers.call([this, idle_limit] {
            server_sn =
                std::make_unique<servers::server_sn_server>(servers.context, loopback, 0, one_server_sn(), idle_limit);
        });
        port = servers.call([this] { return server_sn->port(); });
    }
    ~server_sn_fixture() override {
        servers.call([this] { server_sn.reset(); });
    }

    std::unique_ptr<servers::server_sn_server> server_sn;
    std::uint16_t port = 0;
};

TEST_F(server_sn_fixture, the_link_over_light_reliable_udp_gets_its_answers_on_the_port_of_the_probe) {
    asyn_tcp_device* link = dial(port);
    ASSERT_TRUE(link);
    expect_lists(*link);
    // A login gets no answer, and the connection goes on taking commands.
    commandlogin login = node_login();
    ASSERT_TRUE(send(*link, encode_server_sn_command(login)));
    expect_lists(*link);
}

// Over a reliable-UDP link too, the target of a TCP broker request connects back to where the link comes from.
TEST_F(server_sn_fixture, a_tcp_broker_request_over_udp_names_the_ip_of_its_link) {
    asyn_tcp_device* target = dial(port);
    ASSERT_TRUE(target);
    commandlogin login = node_login();
    ASSERT_TRUE(send(*target, encode_server_sn_command(login)));
    expect_lists(*target);

    asyn_tcp_device* requester = dial(port);
    ASSERT_TRUE(requester);
    const std::uint32_t elsewhere = ip_address{{198, 51, 100, 7}}.network_order();
    ASSERT_TRUE(send(*requester,
                     servers::wrap(tcp_broker_request(6, std::string(node_peer_id), "requester", elsewhere, 4012), 7)));
    const auto command = receive_wrapped<tcp_broker_command>(*target);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->sequence, 6U);
    EXPECT_EQ(command->requestor_ip, ip_address{loopback.to_bytes()}.network_order());
    EXPECT_EQ(command->requestor_port, 4012);
}

/// The path between the node and a server's UDP port, which can go dead: while it is cut, every datagram is lost both
/// ways, as when the server's host is killed.
class udp_path {
public:
    explicit udp_path(std::uint16_t server_port)
        : server_(loopback, server_port),
          socket_(context_, asio::ip::udp::endpoint(loopback, 0)),
          worker_([this](const std::stop_token& stop) { carry(stop); }) {}

    std::uint16_t port() const { return socket_.local_endpoint().port(); }
    void cut(bool dead) { dead_ = dead; }

private:
    void carry(const std::stop_token& stop) {
        const timeval wait{.tv_sec = 0, .tv_usec = 20'000};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        asio::ip::udp::endpoint node;
        byte_vector room(4096);
        while (!stop.stop_requested()) {
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            // The system's own call, which keeps to the socket's time limit.
            const ssize_t count = ::recvfrom(socket_.native_handle(), room.data(), room.size(), 0,
                                             reinterpret_cast<sockaddr*>(&from), &from_size);
            if (count < 0 || dead_) continue;
            const asio::ip::udp::endpoint sender(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)),
                                                 ntohs(from.sin_port));
            if (sender != server_) node = sender;
            asio::error_code ignored;
            socket_.send_to(asio::buffer(room.data(), static_cast<std::size_t>(count)),
                            sender == server_ ? node : server_, 0, ignored);
        }
    }

    const asio::ip::udp::endpoint server_;
    asio::io_context context_;
    asio::ip::udp::socket socket_;
    std::atomic<bool> dead_ = false;
    std::jthread worker_; ///< last: it stops before what it uses goes
};

// The new server knows nothing of the link, and answers its next packet with a reset: the node hears at once that it
// has to dial again, and not only when its keep-alives have gone unanswered for half a minute.
TEST_F(server_sn_fixture, a_link_to_a_server_that_was_killed_and_restarted_fails_at_its_next_command) {
    udp_path path(port);
    asyn_tcp_device* link = dial(path.port());
    ASSERT_TRUE(link);
    expect_lists(*link);
    path.cut(true); // the server's goodbye is lost
    servers.call([this] {
        server_sn.reset();
        server_sn = std::make_unique<servers::server_sn_server>(servers.context, loopback, port, one_server_sn(),
                                                                std::chrono::seconds(30));
    });
    path.cut(false);

    asyn_io_operation& receiving = room_for(64);
    link->recv(receiving);
    const auto sent = std::chrono::steady_clock::now();
    commandgetconfig request(0, std::string(node_peer_id), 1, 1);
    ASSERT_TRUE(send(*link, encode_server_sn_command(request)));
    EXPECT_FALSE(await(receiving).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    asyn_tcp_device* again = dial(path.port());
    ASSERT_TRUE(again);
    expect_lists(*again);
}

/// A server SN that is a relay server too, called back at loopback, known by one peer id for its light streams and
/// by another for its full ones.
class relay_fixture : public node_fixture {
public:
    relay_fixture() {
        commandgetconfigresp lists = one_server_sn();
        overlay::relaysninfo relay;
        relay.relay_sn = lists.serversn_list[0];
        relay.relay_sn.peerid = std::string(relay_peer_id);
        lists.relaysn_list.push_back(relay);
        servers.call([this, lists] {
            server_sn = std::make_unique<servers::server_sn_server>(
                servers.context, loopback, 0, lists, std::chrono::seconds(30),
                servers::brokering_settings{.relay_address = loopback});
        });
        port = servers.call([this] { return server_sn->port(); });
    }
    ~relay_fixture() override {
        servers.call([this] { server_sn.reset(); });
    }

    std::unique_ptr<servers::server_sn_server> server_sn;
    std::uint16_t port = 0;
};

// Over UDP the target calls the relay server back as it would call the requester, over the full stream: it takes the
// stream's packets only when they bear the requester's tag.
TEST_F(relay_fixture, a_target_that_calls_back_over_the_full_stream_is_joined_to_its_requester) {
    constexpr std::string_view requester_id = "requester-under-test";
    asyn_tcp_device* target = dial(port);
    ASSERT_TRUE(target);
    commandlogin login = node_login();
    ASSERT_TRUE(send(*target, encode_server_sn_command(login)));

    asyn_tcp_device* requester = dial(port, true);
    ASSERT_TRUE(requester);
    ASSERT_TRUE(send(
        *requester,
        servers::wrap(tcp_relay_request(std::string(requester_id), std::string(node_peer_id), "1", 4, 0, 0, 0, 0), 7)));
    const auto call = receive_wrapped<rn_udt_broker_command>(*target);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->requestor_peer_id, requester_id);
    EXPECT_EQ(call->requestor_port, port);

    // As the target's disposer does it: the stream is one to the requester, at the address that the command names.
    asyn_tcp_device* call_back = dial(port, true, std::string(requester_id));
    ASSERT_TRUE(call_back);
    std::array<std::uint8_t, handshake::wire_size> greeting{};
    handshake(handshake_role::broker_reverse, call->sequence, 0, 0).encode(greeting);
    commandsessionpacked packed(8, std::string(text_of(byte_vector(greeting.begin(), greeting.end()))));
    ASSERT_TRUE(send(*call_back, encode_server_sn_command(packed)));
    const auto joined = receive_wrapped<tcp_relay_request_response>(*requester);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->result, 0);

    const byte_vector up = pattern(100'000, 3);
    const byte_vector down = pattern(100'000, 4);
    ASSERT_TRUE(send(*requester, up));
    ASSERT_TRUE(send(*call_back, down));
    EXPECT_TRUE(receive(*call_back, up.size()) == up);
    EXPECT_TRUE(receive(*requester, down.size()) == down);
}

class short_idle_fixture : public server_sn_fixture {
public:
    short_idle_fixture() : server_sn_fixture(std::chrono::seconds(1)) {}
};

// A node sends keepalive commands on TCP only: over reliable UDP the stream's own keep-alives show it is there.
TEST_F(short_idle_fixture, the_limit_between_commands_closes_a_quiet_tcp_connection_and_spares_a_quiet_udp_link) {
    asyn_tcp_device* link = dial(port);
    ASSERT_TRUE(link);
    asio::io_context context;
    asio::ip::tcp::socket quiet(context);
    quiet.connect(asio::ip::tcp::endpoint(loopback, port));
    const timeval wait{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(quiet.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::uint8_t byte = 0;
    EXPECT_EQ(::recv(quiet.native_handle(), &byte, 1, 0), 0) << "closed by the server";
    const auto later = std::chrono::steady_clock::now() + 1500ms;
    ASSERT_TRUE(run_until([later] { return std::chrono::steady_clock::now() > later; }));
    expect_lists(*link);
}

/// Sends datagrams from a port of its own and takes what comes back.
class raw_peer {
public:
    raw_peer() : socket_(context_, asio::ip::udp::endpoint(loopback, 0)) {
        const timeval wait{.tv_sec = 0, .tv_usec = 200'000};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }

    void send(std::uint16_t port, const_bytes datagram) {
        asio::error_code ignored;
        socket_.send_to(asio::buffer(datagram.data(), datagram.size()), asio::ip::udp::endpoint(loopback, port), 0,
                        ignored);
    }

    /// Every datagram that comes before a pause.
    std::vector<byte_vector> drain() {
        std::vector<byte_vector> received;
        for (;;) {
            // The system's own call, which keeps to the socket's time limit.
            byte_vector room(4096);
            const ssize_t count = ::recv(socket_.native_handle(), room.data(), room.size(), 0);
            if (count < 0) return received;
            room.resize(static_cast<std::size_t>(count));
            received.push_back(std::move(room));
        }
    }

private:
    asio::io_context context_;
    asio::ip::udp::socket socket_;
};

byte_vector on_transfer_channel(const_bytes packet) {
    byte_vector datagram(udp_socket::channel_size);
    store_little_endian(mutable_bytes(datagram), udp_channel::transfer);
    datagram.insert(datagram.end(), packet.begin(), packet.end());
    return datagram;
}

byte_vector encoded(const udt_cmd& packet) {
    byte_vector bytes(udt_cmd::max_encoded_size);
    bytes.resize(packet.encode(bytes, 0x1234));
    return on_transfer_channel(bytes);
}

byte_vector request_from(std::uint16_t conn_id, std::uint16_t receiver = 0, packet_id kind = packet_id::s_syn) {
    udt_cmd_s_syn request(kind, udt_cmd_s_syn::flag_kind::request, seq32(0), seq32(0));
    request.sender_conn_id = conn_id;
    request.receiver_conn_id = receiver;
    return encoded(request);
}

/// Where the fields of a packet lie in a datagram of the transfer channel.
constexpr std::size_t id_at = udp_socket::channel_size + 2;
constexpr std::size_t receiver_at = udp_socket::channel_size + 5;

/// Whether `datagram` is a reset of the family of `reset` that names the peer's connection `conn_id`.
bool is_reset(const byte_vector& datagram, packet_id reset, std::uint16_t conn_id) {
    return datagram.size() == udp_socket::channel_size + udt_cmd::header_size &&
           datagram[id_at] == static_cast<std::uint8_t>(reset) &&
           load_little_endian<std::uint16_t>(const_bytes(datagram).subspan(receiver_at)) == conn_id;
}

TEST_F(server_sn_fixture, garbage_and_a_flood_of_requests_leave_it_serving_links_and_probes) {
    raw_peer attacker;
    std::mt19937 random(7);
    std::vector<byte_vector> garbage = {{}, {0x90}, on_transfer_channel(byte_vector(5, 0xFF))};
    // Packets of a stream that is not here get a reset of their family, whole or broken off in the body, as a TCP
    // segment of no connection does; a reset gets none, and what is of no family gets nothing.
    std::vector<std::pair<byte_vector, packet_id>> of_no_stream;
    for (const packet_id id : {packet_id::s_data, packet_id::s_ack, packet_id::s_keepalive, packet_id::s_reset,
                               packet_id::syn, packet_id::data, packet_id::ping, packet_id{0xEE}}) {
        byte_vector header = request_from(9);
        header[id_at] = static_cast<std::uint8_t>(id);
        byte_vector broken = header;
        broken.resize(udp_socket::channel_size + udt_cmd::header_size + 1); // breaks off in the body
        const bool simplified = id == packet_id::s_data || id == packet_id::s_ack || id == packet_id::s_keepalive;
        if (simplified || id == packet_id::data) {
            for (byte_vector* packet : {&header, &broken})
                of_no_stream.emplace_back(std::move(*packet), simplified ? packet_id::s_reset : packet_id::reset);
            continue;
        }
        // A syn with no connection named is a request, which opens a stream when it is whole.
        garbage.push_back(std::move(header));
        garbage.push_back(std::move(broken));
    }
    of_no_stream.emplace_back(request_from(10, 77), packet_id::s_reset); // names a connection that is not there
    garbage.push_back(request_from(11, 0, packet_id::ex_s_syn));         // delivery out of order carries no commands
    garbage.push_back(byte_vector(3000, 0x42));
    for (const byte_vector& datagram : garbage) attacker.send(port, datagram);
    EXPECT_TRUE(attacker.drain().empty()) << "nothing answers what is no packet of a stream";
    for (const auto& [packet, reset] : of_no_stream) {
        attacker.send(port, packet);
        const std::vector<byte_vector> answers = attacker.drain();
        ASSERT_EQ(answers.size(), 1U);
        EXPECT_TRUE(
            is_reset(answers[0], reset,
                     load_little_endian<std::uint16_t>(const_bytes(packet).subspan(udp_socket::channel_size + 3))));
    }
    for (int count = 0; count < 200; ++count) {
        byte_vector noise(random() % 1600);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        if (count % 2 == 0 && noise.size() >= 2) store_little_endian(mutable_bytes(noise), udp_channel::transfer);
        attacker.send(port, noise);
    }
    for (const byte_vector& answer : attacker.drain())
        EXPECT_EQ(answer.size(), udp_socket::channel_size + udt_cmd::header_size) << "noise gets a reset at most";

    // Each request is answered, and those beyond the cap push out the oldest openings.
    constexpr std::uint16_t flood = 1000;
    std::size_t answers = 0;
    for (std::uint16_t conn_id = 1; conn_id <= flood; ++conn_id) {
        attacker.send(port, request_from(conn_id));
        if (conn_id % 100 == 0) answers += attacker.drain().size();
    }
    // The full stream's requests share the cap.
    constexpr std::uint16_t full_requests = 10;
    for (std::uint16_t conn_id = 1; conn_id <= full_requests; ++conn_id) {
        udt_cmd_syn request(udt_cmd_syn::flag_kind::request, seq32(1000), seq32(0), 327680);
        request.sender_conn_id = conn_id;
        attacker.send(port, encoded(request));
    }
    answers += attacker.drain().size();
    EXPECT_EQ(answers, flood + full_requests);

    asyn_tcp_device* link = dial(port);
    ASSERT_TRUE(link);
    expect_lists(*link);

    const udp_detect_cmd probe(5);
    byte_vector probe_bytes(probe.size());
    probe.encode(probe_bytes);
    attacker.send(port, on_transfer_channel(probe_bytes));
    const auto answered = attacker.drain();
    ASSERT_EQ(answered.size(), 1U);
    udp_detect_cmd_resp answer;
    answer.decode(const_bytes(answered[0]).subspan(udp_socket::channel_size));
    EXPECT_EQ(answer.ack_sequence, 5U);
}

/// A command server that joins the first two connections that send a command. The parameter: whether the node's
/// end is the full stream rather than the light one.
class join_fixture : public node_fixture, public testing::WithParamInterface<bool> {
public:
    join_fixture() {
        servers.call([this] {
            server = std::make_unique<command_server>(
                servers.context, asio::ip::tcp::endpoint(loopback, 0), "joining",
                [this](connection_id from, const_bytes) -> servers::reply {
                    const std::scoped_lock hold(guard);
                    seen.push_back(from);
                    peers.push_back(server->peer_of(from));
                    if (seen.size() == 2) joined = server->join(seen[0], seen[1]);
                    return byte_vector{};
                },
                std::chrono::seconds(30), command_server::closed_handler{},
                servers::datagram_side{.peer_id = std::string(server_peer_id),
                                       .relay_peer_id = std::string(relay_peer_id),
                                       .others = {},
                                       .full_stream_tag = {}});
        });
        port = servers.call([this] { return server->port(); });
    }
    ~join_fixture() override {
        servers.call([this] { server.reset(); });
    }

    std::size_t commands_seen() {
        const std::scoped_lock hold(guard);
        return seen.size();
    }

    std::unique_ptr<command_server> server;
    std::uint16_t port = 0;
    std::mutex guard;
    std::vector<connection_id> seen;
    std::vector<std::optional<peer_endpoint>> peers;
    std::atomic<bool> joined = false;
};

/// A TCP peer on a thread of its own: sends its command and its bytes in one go, reads what the other side sends,
/// then waits for the end.
struct tcp_peer {
    /// The node's closing reset is a single datagram, which a loaded machine may drop: the server then ends this side
    /// only once the light stream has heard nothing for its limit, at the keep-alive check that follows.
    static constexpr auto end_wait =
        std::chrono::duration_cast<std::chrono::seconds>(servers::simplified_udt_stream::silence_limit) + 10s;

    tcp_peer(std::uint16_t port, byte_vector command, byte_vector to_send, std::size_t to_receive)
        : worker([this, port, command = std::move(command), to_send = std::move(to_send), to_receive] {
              asio::io_context context;
              asio::ip::tcp::socket socket(context);
              socket.connect(asio::ip::tcp::endpoint(loopback, port));
              const timeval wait{.tv_sec = 20, .tv_usec = 0};
              ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
              byte_vector all = command;
              all.insert(all.end(), to_send.begin(), to_send.end());
              std::jthread writer([&socket, &all] {
                  asio::error_code ignored;
                  asio::write(socket, asio::buffer(all), ignored);
              });
              // The system's own calls, which keep to the socket's time limit.
              received.resize(to_receive);
              std::size_t filled = 0;
              while (filled < to_receive) {
                  const ssize_t count =
                      ::recv(socket.native_handle(), received.data() + filled, to_receive - filled, 0);
                  if (count <= 0) break;
                  filled += static_cast<std::size_t>(count);
              }
              received.resize(filled);
              got_all = filled == to_receive;
              const timeval end{.tv_sec = end_wait.count(), .tv_usec = 0};
              ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &end, sizeof end);
              std::uint8_t more = 0;
              ended = ::recv(socket.native_handle(), &more, 1, 0) == 0;
          }) {}

    byte_vector received;
    std::atomic<bool> got_all = false;
    bool ended = false;
    std::jthread worker;
};

TEST_P(join_fixture, a_joined_tcp_and_udp_connection_carry_a_megabyte_each_way_unchanged_and_end_together) {
    const bool full = GetParam();
    constexpr std::size_t megabyte = 1 << 20;
    const byte_vector from_node = pattern(megabyte, 1);
    const byte_vector from_tcp = pattern(megabyte, 2);

    asyn_tcp_device* link = dial(port, full);
    ASSERT_TRUE(link);
    ASSERT_TRUE(send(*link, bare_command(0x4242)));
    ASSERT_TRUE(run_until([this] { return commands_seen() == 1; }));
    {
        // The bytes behind the joining command, read with it, are relayed too.
        tcp_peer peer(port, bare_command(0x4243), from_tcp, megabyte);
        ASSERT_TRUE(run_until([this] { return joined.load(); }));
        ASSERT_TRUE(send(*link, from_node));
        const byte_vector at_node = receive(*link, megabyte);
        EXPECT_TRUE(at_node == from_tcp) << at_node.size() << " bytes arrived";
        // A close is abortive, so the node waits for its bytes to arrive first.
        EXPECT_TRUE(run_until([&peer] { return peer.got_all.load(); }));
        link->close(); // the TCP side closes too
        peer.worker.join();
        EXPECT_TRUE(peer.received == from_node) << peer.received.size() << " bytes arrived";
        EXPECT_TRUE(peer.ended);
    }
    const std::scoped_lock hold(guard);
    ASSERT_EQ(peers.size(), 2U);
    ASSERT_TRUE(peers[0] && peers[1]);
    EXPECT_EQ(peers[0]->kind, full ? stream_kind::reliable_udp : stream_kind::simplified_udp);
    EXPECT_EQ(peers[0]->ip, loopback);
    EXPECT_EQ(peers[0]->port, udp_socket::local_port());
    EXPECT_EQ(peers[1]->kind, stream_kind::tcp);
    EXPECT_EQ(peers[1]->ip, loopback);
    EXPECT_FALSE(servers.call([this] { return server->peer_of(seen[0]).has_value(); }));
}

INSTANTIATE_TEST_SUITE_P(streams, join_fixture, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& kind) { return kind.param ? "full" : "light"; });

} // namespace
} // namespace vantrel::test
