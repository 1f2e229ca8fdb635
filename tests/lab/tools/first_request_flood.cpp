// Floods a node with the first requests that make it hold something for a stranger, each under an id of its own, as
// fast as one socket sends them: reliable-UDP connection requests, overlay session requests and data on a session,
// and relay commands for new relays and for new paths of one relay. For the lab's tests of what a node keeps under
// such a flood.
#include "foundation/base/little_endian.h"
#include "host/program/host_options.h"
#include "host/program/process.h"
#include "overlay/session/session_packet.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/wire/udt_cmd.h"
#include "traversal/wire/relay_commands.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::host;

namespace {

constexpr const char* description = "Sends first requests of the chosen kinds, each under a new id, from one socket.";
constexpr const char* footer = R"(Kinds:
  syn               reliable-UDP connection requests (100), each under a new sender tag and connection id
  s_syn, ex_s_syn   the simplified engines' requests (110, 115), likewise
  session           overlay session requests on channel 80, each from a new socket id
  session_data      data on one overlay session that this socket opens first, each under a new sequence number
  relay_command     relay commands (54), each for a new relay: a new requester's peer id
  relay_path        relay commands (54) for one relay, each through a new relayer's dummy port
The kinds take turns, so that all grow together. The report, one line of JSON on standard output:
  {"sent": TOTAL, "seconds": S, "per_second": R, "kinds": {"KIND": N, ...}})";

/// How long `session_data` waits for the node to accept its session.
constexpr long accept_patience_seconds = 5;
/// Datagrams handed to the system in one call.
constexpr std::size_t batch_size = 64;
/// Enough for the system to take a whole batch at a time.
constexpr int send_buffer_bytes = 8 << 20;
/// Requests are numbered from here, since 0 is "none" in every id.
constexpr std::uint64_t first_number = 1;
constexpr std::uint16_t max_connection_id = 0xFFFF;
/// Peer ids are 16 characters: a letter of the kind, then the number.
constexpr int peer_id_digits = 15;
constexpr std::uint32_t udt_receive_window = 8192;
/// The one relay whose paths `relay_path` multiplies.
constexpr std::uint32_t shared_relay_seq = 1;

std::string peer_id(char kind, std::uint64_t number) {
    std::array<char, peer_id_digits + 2> text{};
    std::snprintf(text.data(), text.size(), "%c%0*llu", kind, peer_id_digits, static_cast<unsigned long long>(number));
    return text.data();
}

/// A connection id that is never 0 and a tag that changes with it, so that no two requests share a key.
std::uint16_t connection_id(std::uint64_t number) {
    return static_cast<std::uint16_t>(number % max_connection_id + 1);
}

std::uint32_t tag_of(std::uint64_t number) {
    return static_cast<std::uint32_t>(number / max_connection_id + first_number);
}

/// One datagram as it leaves: the channel number, then the packet.
class datagram_writer {
public:
    const_bytes framed(udp_channel channel, const auto& encode) {
        store_little_endian(mutable_bytes(bytes_), channel);
        const std::uint32_t size = encode(mutable_bytes(bytes_).subspan(udp_socket::channel_size));
        return const_bytes(bytes_).first(udp_socket::channel_size + size);
    }

private:
    std::array<std::uint8_t, udt_cmd::max_encoded_size + udp_socket::channel_size> bytes_{};
};

/// What the requests of a flood share with the node.
struct flood_target {
    std::uint32_t node_socket = 0; ///< the node's end of the session that `session_data` floods
};

/// This socket's end of the session that `session_data` floods: no number of `session` comes near it.
constexpr std::uint32_t own_session_socket = std::numeric_limits<std::uint32_t>::max();
/// What each data packet carries: no command, so that the node keeps the session until it gives up on it.
constexpr std::uint8_t session_payload = 0;

using request_maker = std::function<const_bytes(datagram_writer&, std::uint64_t number, const flood_target&)>;

template <class Packet>
const_bytes udt_request(datagram_writer& out, Packet packet, std::uint64_t number) {
    packet.sender_conn_id = connection_id(number);
    packet.receiver_conn_id = 0;
    packet.sender_tag = tag_of(number);
    return out.framed(udp_channel::transfer, [&](mutable_bytes to) { return packet.encode(to, packet.sender_tag); });
}

const_bytes signalling(datagram_writer& out, const extra_cmd& command) {
    return out.framed(udp_channel::transfer, [&](mutable_bytes to) { return command.encode(to); });
}

udt_relay_command relay_command(std::string requestor, std::uint32_t relay_seq, std::uint64_t number) {
    udt_relay_command command;
    command.relay_seq = relay_seq;
    command.requestor_peer_id = std::move(requestor);
    command.requestor_dummy_port = connection_id(number);
    command.relayer_peer_id = peer_id('r', number);
    command.relayer_dummy_port = connection_id(number);
    return command;
}

const std::map<std::string, request_maker, std::less<>>& request_makers() {
    static const std::map<std::string, request_maker, std::less<>> makers{
        {"syn",
         [](datagram_writer& out, std::uint64_t number, const flood_target&) {
             const seq32 sequence(static_cast<std::uint32_t>(number));
             return udt_request(
                 out, udt_cmd_syn(udt_cmd_syn::flag_kind::request, sequence, seq32(), udt_receive_window), number);
         }},
        {"s_syn",
         [](datagram_writer& out, std::uint64_t number, const flood_target&) {
             const seq32 sequence(static_cast<std::uint32_t>(number));
             return udt_request(
                 out, udt_cmd_s_syn(packet_id::s_syn, udt_cmd_s_syn::flag_kind::request, sequence, seq32()), number);
         }},
        {"ex_s_syn",
         [](datagram_writer& out, std::uint64_t number, const flood_target&) {
             const seq32 sequence(static_cast<std::uint32_t>(number));
             return udt_request(
                 out, udt_cmd_s_syn(packet_id::ex_s_syn, udt_cmd_s_syn::flag_kind::request, sequence, seq32()), number);
         }},
        {"session",
         [](datagram_writer& out, std::uint64_t number, const flood_target&) {
             const auto id = static_cast<std::uint32_t>(number);
             return out.framed(udp_channel::overlay, [&](mutable_bytes to) {
                 write_session_header(to, {.a = id, .b = 0, .c = id});
                 return session_header::wire_size;
             });
         }},
        {"session_data",
         [](datagram_writer& out, std::uint64_t number, const flood_target& target) {
             return out.framed(udp_channel::overlay, [&](mutable_bytes to) {
                 write_session_header(
                     to, {.a = own_session_socket, .b = target.node_socket, .c = static_cast<std::uint32_t>(number)});
                 to[session_header::wire_size] = session_payload;
                 return session_header::wire_size + 1;
             });
         }},
        {"relay_command",
         [](datagram_writer& out, std::uint64_t number, const flood_target&) {
             return signalling(out, relay_command(peer_id('q', number), static_cast<std::uint32_t>(number), number));
         }},
        {"relay_path",
         [](datagram_writer& out, std::uint64_t number, const flood_target&) {
             return signalling(out, relay_command(peer_id('q', 0), shared_relay_seq, number));
         }},
    };
    return makers;
}

/// A UDP socket connected to the node, with a large send buffer. Throws when it cannot be made.
class flood_socket {
public:
    flood_socket(const std::string& ip, std::uint16_t port) : descriptor_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        if (descriptor_ < 0) throw std::runtime_error("no UDP socket");
        ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) throw std::runtime_error("not an IPv4 address: " + ip);
        if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot address " + ip);
    }
    flood_socket(const flood_socket&) = delete;
    flood_socket& operator=(const flood_socket&) = delete;
    ~flood_socket() { ::close(descriptor_); }

    /// Opens a session with the node and gives the node's socket id, or 0 when no accept came in time.
    std::uint32_t open_session() {
        datagram_writer out;
        const const_bytes connect = out.framed(udp_channel::overlay, [](mutable_bytes to) {
            write_session_header(to, {.a = own_session_socket, .b = 0, .c = own_session_socket});
            return session_header::wire_size;
        });
        ::send(descriptor_, connect.data(), connect.size(), 0);
        const timeval patience{.tv_sec = accept_patience_seconds, .tv_usec = 0};
        ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        std::array<std::uint8_t, udp_socket::max_datagram_size> answer{};
        for (;;) {
            const ssize_t size = ::recv(descriptor_, answer.data(), answer.size(), 0);
            if (size < 0) return 0;
            if (static_cast<std::size_t>(size) < udp_socket::channel_size) continue;
            const const_bytes received = const_bytes(answer).first(static_cast<std::size_t>(size));
            const auto packet = read_session_packet(received.subspan(udp_socket::channel_size));
            if (packet && packet->kind == session_packet_kind::acknowledgement &&
                packet->header.b == own_session_socket)
                return packet->header.a;
        }
    }

    /// Hands the whole batch to the system; a datagram that it refuses (a full buffer, an answer of "unreachable"
    /// to an earlier one) is counted as sent, as it would be lost on the way.
    void send(std::span<const_bytes> datagrams) {
        std::array<iovec, batch_size> pieces{};
        std::array<mmsghdr, batch_size> messages{};
        for (std::size_t index = 0; index < datagrams.size(); ++index) {
            pieces[index] = {const_cast<std::uint8_t*>(datagrams[index].data()), datagrams[index].size()};
            messages[index].msg_hdr.msg_iov = &pieces[index];
            messages[index].msg_hdr.msg_iovlen = 1;
        }
        for (std::size_t next = 0; next < datagrams.size();) {
            const int sent =
                ::sendmmsg(descriptor_, messages.data() + next, static_cast<unsigned>(datagrams.size() - next), 0);
            next += sent > 0 ? static_cast<std::size_t>(sent) : 1;
        }
    }

private:
    int descriptor_;
};

struct flood_order {
    std::string ip;
    std::uint16_t port = 0;
    std::uint64_t count = 0; ///< of each kind
    std::vector<std::string> kinds;
    std::uint64_t first = first_number;
};

int flood(const flood_order& order) {
    std::vector<std::pair<std::string, const request_maker*>> kinds;
    for (const std::string& kind : order.kinds) {
        const auto found = request_makers().find(kind);
        if (found == request_makers().end()) {
            print_error("unknown kind: " + kind);
            return exit_usage;
        }
        kinds.emplace_back(kind, &found->second);
    }
    flood_socket socket(order.ip, order.port);
    flood_target target;
    if (std::ranges::find(order.kinds, "session_data") != order.kinds.end()) {
        target.node_socket = socket.open_session();
        if (target.node_socket == 0) {
            print_error("the node accepted no session");
            return exit_failure;
        }
    }
    std::vector<datagram_writer> writers(batch_size);
    std::vector<const_bytes> batch;
    batch.reserve(batch_size);

    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t total = order.count * kinds.size();
    for (std::uint64_t index = 0; index < total; ++index) {
        const auto& [name, make] = kinds[index % kinds.size()];
        batch.push_back((*make)(writers[batch.size()], order.first + index / kinds.size(), target));
        if (batch.size() == batch_size || index + 1 == total) {
            socket.send(batch);
            batch.clear();
        }
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    std::string report = "{\"sent\": " + std::to_string(total) + ", \"seconds\": " + std::to_string(seconds.count()) +
                         ", \"per_second\": " +
                         std::to_string(static_cast<std::uint64_t>(static_cast<double>(total) / seconds.count())) +
                         ", \"kinds\": {";
    for (std::size_t index = 0; index < kinds.size(); ++index)
        report += (index ? ", \"" : "\"") + kinds[index].first + "\": " + std::to_string(order.count);
    std::printf("%s}}\n", report.c_str());
    return exit_success;
}

} // namespace

int main(int argc, char** argv) {
    return run_program([&] {
        CLI::App app(description, "vantrel-flood");
        app.footer(footer);
        flood_order order;
        app.add_option("ip", order.ip, "the node's IPv4 address")->required();
        app.add_option("port", order.port, "the node's UDP port")->required();
        app.add_option("count", order.count, "requests of each kind")->required();
        app.add_option("kinds", order.kinds, "what to send")->required()->delimiter(',');
        app.add_option("--first", order.first, "the number of the first request: floods one after another use new ids");
        const auto exit_code = parse_command_line(app, argc, argv);
        return exit_code ? *exit_code : flood(order);
    });
}
