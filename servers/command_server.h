// What every server of overlay commands shares: a TCP port on which each connection carries one command after another.
// A command gets at most one answer, sent in the order of the commands; a server may also send a connection commands
// of its own.
#pragma once

#include "foundation/base/bytes.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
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

/// Listens on one port, on the thread that runs the context. A connection is closed when its peer breaks the framing,
/// when the answerer refuses a command, when its peer leaves too much unread, or when it has not completed a command
/// for `idle_limit`; the others go on.
class command_server {
public:
    /// Given a whole command, header included, and the connection that it came on.
    using answerer = std::function<reply(connection_id from, const_bytes command)>;
    /// Told once of each connection that has closed, for whatever reason.
    using closed_handler = std::function<void(connection_id)>;

    /// Throws std::system_error when the port cannot be had. `name` prefixes the lines about closed connections.
    command_server(asio::io_context& context, const asio::ip::tcp::endpoint& where, std::string name, answerer answer,
                   std::chrono::seconds idle_limit, closed_handler closed = {});
    command_server(const command_server&) = delete;
    command_server& operator=(const command_server&) = delete;

    /// The port actually bound, which a port of 0 leaves to the system.
    std::uint16_t port() const { return port_; }

    /// Queues the bytes behind what the connection has yet to send. False when it has closed.
    bool send(connection_id to, byte_vector bytes);

private:
    class connection;

    void accept();
    void forget(connection_id closed);

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    const std::string name_;
    const answerer answer_;
    const std::chrono::seconds idle_limit_;
    const closed_handler closed_;
    std::uint16_t port_ = 0;
    connection_id next_id_ = 1;
    std::map<connection_id, std::weak_ptr<connection>> open_;
};

/// The command of a known class decoded from `bytes`; nothing when they break off inside a field.
template <class Command>
std::optional<Command> decode_command(const_bytes bytes) {
    Command command;
    if (!command.parse(bytes)) return std::nullopt;
    return command;
}

} // namespace vantrel::servers
