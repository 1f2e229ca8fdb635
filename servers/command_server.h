// What every server of overlay commands shares: a TCP port on which each connection carries one command after another,
// and optionally the UDP port of the same number, where reliable-UDP streams carry connections just like TCP's. A
// command gets at most one answer, sent in the order of the commands; a server may also send a connection commands
// of its own.
#pragma once

#include "foundation/base/bytes.h"

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace vantrel::servers {

using byte_vector = std::vector<std::uint8_t>;

/// Why a connection is closed in place of an answer.
struct refusal {
    std::string reason;
};

/// Bytes to send back, none for a command that gets no answer, or a refusal.
using reply = std::variant<byte_vector, refusal>;

/// Names a connection for as long as its server lives; never given twice.
using connection_id = std::uint64_t;

/// What a connection is carried on.
enum class stream_kind { tcp, simplified_udp, reliable_udp };

/// Where a connection comes from, as seen here.
struct peer_endpoint {
    asio::ip::address_v4 ip;
    std::uint16_t port;
    stream_kind kind;
};

/// A command is framed by its own header: a version, a sequence number and the length of what follows the first 12
/// bytes, which begins with the u16 command id.
struct command_framing {
    static constexpr std::size_t header_size = 12;
    static constexpr std::size_t length_offset = 8;
    static constexpr std::uint32_t least_length = 2;       ///< the command id
    static constexpr std::uint32_t most_length = 0x100000; ///< as much as a node takes
    /// A peer that leaves this much unread behind is not reading: its connection is closed.
    static constexpr std::size_t most_unsent = 4 * (header_size + most_length);
};

/// A datagram on the UDP port that belongs to no stream, with its sender. It lives only during the call.
using datagram_handler = std::function<void(const asio::ip::udp::endpoint& from, const_bytes datagram)>;

/// What the UDP side of a server needs.
struct datagram_side {
    /// The ids that nodes know this server by, as a server SN and as a relay server: the hash of the first signs the
    /// packets of the light streams, that of the second those of the full ones, as a node's engines expect.
    std::string peer_id;
    std::string relay_peer_id;
    /// Every datagram that starts or belongs to no stream.
    datagram_handler others;
    /// The tag of a full stream that opens from `from`, where that of `relay_peer_id` is not the one its peer expects:
    /// a target that calls the relay server back takes the stream for one to its requester. Nothing for the usual tag.
    std::function<std::optional<std::uint32_t>(const asio::ip::udp::endpoint& from)> full_stream_tag;
};

class stream_link;

/// Listens on one port, on the thread that runs the context. A connection is closed when its peer breaks the framing,
/// when the answerer refuses a command, when its peer leaves too much unread, or when it has not completed a command
/// for `idle_limit`; the others go on. A reliable-UDP stream keeps its peer's liveness itself, with keep-alives of its
/// own, and a node sends it no commands to that end: it is closed when that peer falls silent instead.
class command_server {
public:
    /// Given a whole command, header included, and the connection that it came on.
    using answerer = std::function<reply(connection_id from, const_bytes command)>;
    /// Told once of each connection that has closed, for whatever reason.
    using closed_handler = std::function<void(connection_id)>;

    /// Throws std::system_error when the port cannot be had. `name` prefixes the lines about closed connections. With
    /// `udp`, the UDP port is bound first, so that a port of 0 gives both the same number.
    command_server(asio::io_context& context, const asio::ip::tcp::endpoint& where, std::string name, answerer answer,
                   std::chrono::seconds idle_limit, closed_handler closed = {},
                   std::optional<datagram_side> udp = std::nullopt);
    command_server(const command_server&) = delete;
    command_server& operator=(const command_server&) = delete;
    /// Closes every connection without telling the closed handler.
    ~command_server();

    /// The port actually bound, which a port of 0 leaves to the system.
    std::uint16_t port() const { return port_; }

    /// Queues the bytes behind what the connection has yet to send. False when it has closed.
    bool send(connection_id to, byte_vector bytes);

    /// The address that a connection comes from, as seen here; nothing once it has closed.
    std::optional<peer_endpoint> peer_of(connection_id) const;

    /// Once each has sent what it has queued, the two carry each other's bytes unchanged (unframed, including any
    /// bytes already read past the last command) until either ends; then the other closes too.
    bool join(connection_id a, connection_id b);

    /// Sends one datagram from the UDP port, unchanged. False without a UDP side, or when the system refuses it.
    bool send_datagram(const asio::ip::udp::endpoint& to, const_bytes datagram);

private:
    class connection;
    class tcp_link;
    class udp_side;

    void accept();
    /// Makes a connection of a stream that has just opened.
    void adopt(std::shared_ptr<stream_link> link);
    void forget(connection_id closed);

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    const std::string name_;
    const answerer answer_;
    const std::chrono::seconds idle_limit_;
    const closed_handler closed_;
    std::uint16_t port_ = 0;
    connection_id next_id_ = 1;
    std::map<connection_id, std::shared_ptr<connection>> open_;
    std::unique_ptr<udp_side> udp_; ///< last: its streams go before the connections that read them
};

/// The command of a known class decoded from `bytes`; nothing when they break off inside a field.
template <class Command>
std::optional<Command> decode_command(const_bytes bytes) {
    Command command;
    if (!command.parse(bytes)) return std::nullopt;
    return command;
}

} // namespace vantrel::servers
