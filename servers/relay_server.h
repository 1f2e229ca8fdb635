// The relay server: on a `tcp_relay_request` (72) it has the target call it back, and then joins the requester's
// stream to the target's. The target is a node logged in on the same server SN; it hears of the request on its own
// connection, as a broker command that names this server's address and a sequence of the relay server's, and calls
// back with a handshake that names that sequence. The requester then hears that it may speak (73, result 0), and from
// there on the two streams carry each other's bytes.
#pragma once

#include "servers/command_server.h"
#include "servers/node_directory.h"
#include "transfer/wire/command_id.h"
#include "transfer/wire/handshake.h"
#include "transfer/wire/transfer_commands.h"

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <random>

namespace vantrel::servers {

class relay_server {
public:
    /// Targets call back `own_address` at the port of `commands`; with none, every request is refused. A request whose
    /// target has not called back within `call_back_limit` is refused.
    relay_server(asio::io_context& context, command_server& commands, const logged_in_nodes& nodes,
                 std::optional<asio::ip::address_v4> own_address, std::chrono::milliseconds call_back_limit);
    relay_server(const relay_server&) = delete;
    relay_server& operator=(const relay_server&) = delete;

    static bool takes(command_id id);
    /// `payload` holds a command of an id that it takes, which came on `from`; the answer goes back on `from`.
    reply answer(connection_id from, command_id id, const_bytes payload);
    /// A requester that has gone waits no more.
    void closed(connection_id gone);
    /// The tag that signs a full stream opened from `from` when it is the call back of a target that waits here: the
    /// target takes it for a stream to its requester, whose tag it expects. Nothing for any other stream.
    std::optional<std::uint32_t> call_back_tag(const asio::ip::udp::endpoint& from) const;

private:
    struct pending_relay {
        connection_id requester;
        std::string requester_peer_id;
        std::string target_peer_id;
        peer_endpoint target; ///< where the target is logged in from; its call back comes from there
        asio::steady_timer expiry;
    };

    reply answer_request(connection_id from, const tcp_relay_request& request);
    reply take_call_back(connection_id from, const handshake& greeting);
    void give_up(std::uint32_t sequence);
    std::uint32_t fresh_sequence();
    /// A `tcp_relay_request_response` in a session packet.
    byte_vector result_command(std::uint8_t outcome);

    asio::io_context& context_;
    command_server& commands_;
    const logged_in_nodes& nodes_;
    const std::optional<asio::ip::address_v4> own_address_;
    const std::chrono::milliseconds call_back_limit_;
    std::map<std::uint32_t, pending_relay> pending_; ///< by the sequence that the target calls back with
    std::mt19937 draw_;                              ///< sequences that a stranger cannot guess from the last one
    std::uint32_t command_sequence_ = 1;
};

} // namespace vantrel::servers
