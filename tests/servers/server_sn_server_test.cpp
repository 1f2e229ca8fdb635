// The server SN and relay server over loopback TCP, spoken to by fake nodes in the component's own commands.
#include "overlay/wire/server_sn_command.h"
#include "servers/server_sn_server.h"
#include "servers/session_payload.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/wire/handshake.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/wire/traversal_commands.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace vantrel::servers {
namespace {

using namespace std::chrono_literals;
using overlay::netid;

const asio::ip::address_v4 loopback = asio::ip::address_v4::loopback();
const std::uint32_t loopback_ip = ip_address{loopback.to_bytes()}.network_order();
constexpr auto patience = 5s;
/// Long enough for a command that is on its way to arrive on loopback.
constexpr auto a_moment = 300ms;

netid node(const std::string& peer_id, std::uint16_t udp_port) {
    netid id;
    id.field = {1, 2};
    id.level = 1;
    id.peerid = peer_id;
    id.add_ipport({0x0200000A, udp_port, static_cast<std::uint16_t>(udp_port + 1)}); // 10.0.0.2: not where it is seen
    return id;
}

byte_vector session_packet(std::string payload) {
    commandsessionpacked packed(1, std::move(payload));
    return encode_server_sn_command(packed);
}

/// One connection to the server, read with a deadline.
class fake_node {
public:
    explicit fake_node(std::uint16_t port) : socket_(io_) { socket_.connect({loopback, port}); }

    void send_bytes(const byte_vector& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    void send(SsnBaseCmd&& command) { send_bytes(encode_server_sn_command(command)); }
    void send_wrapped(const extra_cmd& command) { send_bytes(wrap(command, 7)); }

    /// Logs in, and waits until the server has taken the login.
    void log_in(const netid& id) {
        send(commandlogin(1, id));
        send(commandgetconfig(2, id.peerid));
        const auto answer = read_command(patience);
        ASSERT_TRUE(answer);
        ASSERT_EQ(peek_server_sn_command_id(*answer), server_sn_command_id::get_config_resp);
    }

    /// One whole command; nothing when none came in time or the stream ended.
    std::optional<byte_vector> read_command(std::chrono::milliseconds limit) {
        byte_vector command(SsnBaseCmd::prefix_size);
        if (!read_exactly(command, limit)) return std::nullopt;
        const auto length = load_little_endian<std::uint32_t>(const_bytes(command).subspan(8));
        command.resize(SsnBaseCmd::prefix_size + length);
        if (!read_exactly(mutable_bytes(command).subspan(SsnBaseCmd::prefix_size), limit)) return std::nullopt;
        return command;
    }

    /// The signalling command of the next session packet, which must be of this class.
    template <class Command>
    std::optional<Command> read_wrapped(std::chrono::milliseconds limit = patience) {
        const auto command = read_command(limit);
        if (!command) return std::nullopt;
        const auto packet = make_server_sn_command(*command);
        EXPECT_TRUE(packet && packet->id == server_sn_command_id::session_packed && !packet->ended_early);
        if (!packet || packet->id != server_sn_command_id::session_packed) return std::nullopt;
        const const_bytes payload = bytes_of(static_cast<const commandsessionpacked&>(*packet).data);
        EXPECT_EQ(carried_command_id(payload), Command{}.id);
        auto decoded = unwrap<Command>(payload);
        EXPECT_TRUE(decoded);
        return decoded;
    }

    bool read_exactly(mutable_bytes into, std::chrono::milliseconds limit) {
        bool done = false;
        asio::async_read(socket_, asio::buffer(into.data(), into.size()),
                         [&done](const asio::error_code& error, std::size_t) { done = !error; });
        io_.restart();
        io_.run_for(limit);
        if (!io_.stopped()) {
            socket_.cancel();
            io_.restart();
            io_.run();
        }
        return done;
    }

    /// Whether the server closes the connection within the limit, whatever it sends before.
    bool closed_by_server() {
        std::array<std::uint8_t, 1> byte{};
        for (;;) {
            asio::error_code error;
            bool done = false;
            socket_.async_read_some(asio::buffer(byte), [&](const asio::error_code& failed, std::size_t) {
                error = failed;
                done = true;
            });
            io_.restart();
            io_.run_for(patience);
            if (!done) {
                socket_.cancel();
                io_.restart();
                io_.run();
                return false;
            }
            if (error) return error == asio::error::eof || error == asio::error::connection_reset;
        }
    }

    std::uint16_t local_port() const { return socket_.local_endpoint().port(); }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

/// A server SN on a thread of its own, with two nodes logged in: A declares UDP port 4001, B port 4002.
class server_sn_server_test : public testing::Test {
protected:
    void start(const brokering_settings& brokering = {.relay_address = loopback}) {
        server_ = std::make_unique<server_sn_server>(context_, loopback, 0, commandgetconfigresp{}, 60s, brokering);
        runner_ = std::thread([this] { context_.run(); });
        a_ = std::make_unique<fake_node>(port());
        b_ = std::make_unique<fake_node>(port());
        a_->log_in(node("PEER_A", 4001));
        b_->log_in(node("PEER_B", 4002));
    }

    void TearDown() override {
        context_.stop();
        if (runner_.joinable()) runner_.join();
    }

    std::uint16_t port() const { return server_->port(); }
    fake_node& a() { return *a_; }
    fake_node& b() { return *b_; }

    /// A's relay request to B, seen through to the call back that B is told to make.
    std::optional<rn_tcp_broker_command> request_relay(fake_node& requester) {
        requester.send_wrapped(tcp_relay_request("PEER_A", "PEER_B", "1.2", 4, loopback_ip, 4003, 4001, 0));
        return b().read_wrapped<rn_tcp_broker_command>();
    }

    static void call_back(fake_node& caller, std::uint32_t sequence) {
        std::array<std::uint8_t, handshake::wire_size> greeting{};
        handshake(handshake_role::broker_reverse, sequence, 0, 0).encode(greeting);
        caller.send(commandsessionpacked(9, std::string(text_of(greeting))));
    }

private:
    asio::io_context context_;
    std::unique_ptr<server_sn_server> server_;
    std::thread runner_;
    std::unique_ptr<fake_node> a_;
    std::unique_ptr<fake_node> b_;
};

// Over TCP a node is seen by its IP, with the UDP port that its login declares; the request itself may come on a
// connection that has not logged in, as the strategies' do.
TEST_F(server_sn_server_test, PunchTellsEachSideWhereTheOtherIsSeen) {
    start();
    fake_node requester(port());
    requester.send_wrapped(udp_traversal_request(77, "PEER_B", "PEER_A"));

    const auto answer = requester.read_wrapped<udp_traversal_request_response>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sequence, 77U);
    EXPECT_EQ(answer->result, udp_traversal_request_response::found);
    EXPECT_EQ(answer->remote_ip, loopback_ip);
    EXPECT_EQ(answer->remote_port, 4002);

    const auto command = b().read_wrapped<udp_traversal_command>();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->sequence, 77U);
    EXPECT_EQ(command->requestor_peer_id, "PEER_A");
    EXPECT_EQ(command->requestor_ip, loopback_ip);
    EXPECT_EQ(command->requestor_port, 4001);

    requester.send_wrapped(udp_traversal_request(78, "PEER_NOBODY", "PEER_A"));
    const auto refused = requester.read_wrapped<udp_traversal_request_response>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->sequence, 78U);
    EXPECT_NE(refused->result, udp_traversal_request_response::found);
}

// A node behind a NAT declares no address once it has joined: it is punched to at the port that its probe came from.
TEST_F(server_sn_server_test, PunchToANodeThatDeclaresNoPortGoesWhereItsProbeCameFrom) {
    start();
    fake_node c(port());
    netid without_address = node("PEER_C", 4005);
    without_address.clear_ipports();
    c.log_in(without_address);
    fake_node requester(port());
    requester.send_wrapped(udp_traversal_request(80, "PEER_C", "PEER_A"));
    const auto refused = requester.read_wrapped<udp_traversal_request_response>();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->result, udp_traversal_request_response::found);

    asio::io_context io;
    asio::ip::udp::socket probe_socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const udp_detect_cmd probe(5);
    byte_vector datagram(udp_socket::channel_size + probe.size());
    store_little_endian(mutable_bytes(datagram), udp_channel::transfer);
    probe.encode(mutable_bytes(datagram).subspan(udp_socket::channel_size));
    probe_socket.send_to(asio::buffer(datagram), asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), port()));
    std::array<std::uint8_t, 64> answer_room{};
    probe_socket.receive(asio::buffer(answer_room)); // the probe has been answered, and so noted

    requester.send_wrapped(udp_traversal_request(81, "PEER_C", "PEER_A"));
    const auto answer = requester.read_wrapped<udp_traversal_request_response>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, udp_traversal_request_response::found);
    EXPECT_EQ(answer->remote_port, probe_socket.local_endpoint().port());
    const auto command = c.read_wrapped<udp_traversal_command>();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->sequence, 81U);
}

TEST_F(server_sn_server_test, BrokerRequestsReachTheTargetWithNoAnswer) {
    start();
    fake_node requester(port());
    // The hello goes to the requester's IP as seen here and the UDP port that it names.
    requester.send_wrapped(udp_broker_request(5, "PEER_B", "PEER_A", 0x0200000A, 4011));
    const auto udp = b().read_wrapped<udp_broker_command>();
    ASSERT_TRUE(udp);
    EXPECT_EQ(udp->sequence, 5U);
    EXPECT_EQ(udp->requestor_peer_id, "PEER_A");
    EXPECT_EQ(udp->requestor_ip, loopback_ip);
    EXPECT_EQ(udp->requestor_port, 4011);

    // The TCP broker's target connects to the port where the requester says it listens, at the IP where it is seen:
    // else any host could have the target connect to any other.
    for (const std::uint32_t written : {0x0300000AU, 0U, 0xFFFFFFFFU, loopback_ip}) {
        requester.send_wrapped(tcp_broker_request(6, "PEER_B", "PEER_A", written, 4012));
        const auto tcp = b().read_wrapped<tcp_broker_command>();
        ASSERT_TRUE(tcp);
        EXPECT_EQ(tcp->sequence, 6U);
        EXPECT_EQ(tcp->requestor_ip, loopback_ip) << written;
        EXPECT_EQ(tcp->requestor_port, 4012);
    }

    requester.send_wrapped(udp_broker_request(7, "PEER_NOBODY", "PEER_A", 0, 4011));
    EXPECT_FALSE(requester.read_command(a_moment));
}

TEST_F(server_sn_server_test, PacketReachesItsDestinationAndTheAnswerItsSource) {
    start();
    fake_node source(port());
    source.send_wrapped(relay_packet_from_source(31, "PEER_A", "PEER_B", "1.2", "payload"));
    const auto delivered = b().read_wrapped<relay_packet_to_dest>();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->sequence, 31U);
    EXPECT_EQ(delivered->source_peer_id, "PEER_A");
    EXPECT_EQ(delivered->data, "payload");

    // Only the destination's own connection answers for it.
    a().send_wrapped(relay_packet_resp_from_dest(31, delivered->session_id, "PEER_A", 0));
    EXPECT_FALSE(source.read_command(a_moment));
    b().send_wrapped(relay_packet_resp_from_dest(31, delivered->session_id, "PEER_A", 0));
    const auto answer = source.read_wrapped<relay_packet_resp_to_source>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sequence, 31U);
    EXPECT_EQ(answer->result, relay_packet_resp_to_source::delivered);

    source.send_wrapped(relay_packet_from_source(32, "PEER_A", "PEER_NOBODY", "1.2", "payload"));
    const auto undelivered = source.read_wrapped<relay_packet_resp_to_source>();
    ASSERT_TRUE(undelivered);
    EXPECT_EQ(undelivered->sequence, 32U);
    EXPECT_NE(undelivered->result, relay_packet_resp_to_source::delivered);
}

TEST_F(server_sn_server_test, PacketAnswerAfterTheLimitIsDropped) {
    start({.relay_address = loopback, .packet_answer_limit = 50ms});
    fake_node source(port());
    source.send_wrapped(relay_packet_from_source(33, "PEER_A", "PEER_B", "1.2", ""));
    const auto delivered = b().read_wrapped<relay_packet_to_dest>();
    ASSERT_TRUE(delivered);
    std::this_thread::sleep_for(4 * 50ms);
    b().send_wrapped(relay_packet_resp_from_dest(33, delivered->session_id, "PEER_A", 0));
    EXPECT_FALSE(source.read_command(a_moment));
}

// A call back that names another sequence is refused, and the right one still joins the two streams.
TEST_F(server_sn_server_test, RelayJoinsTheRequesterToTheTargetsCallBack) {
    start();
    fake_node requester(port());
    const auto call = request_relay(requester);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->requestor_peer_id, "PEER_A");
    EXPECT_EQ(call->requestor_ip, loopback_ip);
    EXPECT_EQ(call->requestor_port, port());

    fake_node wrong(port());
    call_back(wrong, call->sequence + 1);
    EXPECT_TRUE(wrong.closed_by_server());

    fake_node caller(port());
    call_back(caller, call->sequence);
    const auto result = requester.read_wrapped<tcp_relay_request_response>();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result, 0);

    // Any bytes, framed or not, cross unchanged both ways.
    const byte_vector up{0, 1, 2, 0xFF, 100, 0, 0, 0};
    const byte_vector down(70'000, 0xA5);
    requester.send_bytes(up);
    caller.send_bytes(down);
    byte_vector got_up(up.size());
    byte_vector got_down(down.size());
    ASSERT_TRUE(caller.read_exactly(got_up, patience));
    ASSERT_TRUE(requester.read_exactly(got_down, patience));
    EXPECT_EQ(got_up, up);
    EXPECT_EQ(got_down, down);
}

TEST_F(server_sn_server_test, RelayIsRefusedWithoutATargetOrItsCallBack) {
    start({.relay_address = loopback, .call_back_limit = 50ms});
    fake_node requester(port());
    requester.send_wrapped(tcp_relay_request("PEER_A", "PEER_NOBODY", "1.2", 4, loopback_ip, 4003, 4001, 0));
    const auto no_target = requester.read_wrapped<tcp_relay_request_response>();
    ASSERT_TRUE(no_target);
    EXPECT_EQ(no_target->result, 1);

    fake_node waiting(port());
    const auto call = request_relay(waiting);
    ASSERT_TRUE(call);
    const auto no_call_back = waiting.read_wrapped<tcp_relay_request_response>();
    ASSERT_TRUE(no_call_back);
    EXPECT_EQ(no_call_back->result, 1);
    // Too late: no relay waits for it any more.
    fake_node late(port());
    call_back(late, call->sequence);
    EXPECT_TRUE(late.closed_by_server());
}

// Each bad command closes its own connection; the nodes logged in go on being served.
TEST_F(server_sn_server_test, BrokenCommandsCloseOnlyTheirConnection) {
    start();
    byte_vector truncated_punch(udp_traversal_request(1, "PEER_B", "PEER_A").size());
    udp_traversal_request(1, "PEER_B", "PEER_A").encode(truncated_punch);
    truncated_punch.resize(truncated_punch.size() - 3);
    const byte_vector garbage_frame{1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9};
    const std::vector<std::pair<const char*, byte_vector>> cases{
        {"truncated punch", session_packet(std::string(text_of(truncated_punch)))},
        {"a broken call back", session_packet("\x20\x4e\x0a broken")},
        {"too long a frame", garbage_frame},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        fake_node bad(port());
        bad.send_bytes(bytes);
        EXPECT_TRUE(bad.closed_by_server());
    }

    fake_node odd(port());
    odd.send(commandsessionpacked(1, "not a signalling command"));
    odd.send_wrapped(udp_traversal_request(2, "PEER_B", "PEER_A"));
    const auto answer = odd.read_wrapped<udp_traversal_request_response>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, udp_traversal_request_response::found);
    EXPECT_TRUE(b().read_wrapped<udp_traversal_command>());
}

} // namespace
} // namespace vantrel::servers
