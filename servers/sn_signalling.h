// What a server SN does with the signalling commands that come wrapped in session packets: it passes the punching and
// broker requests on to the node that they name, answers the requester of a punch with where it sees that node, and
// carries single packets to their destination and its answer back.
#pragma once

#include "servers/command_server.h"
#include "servers/node_directory.h"
#include "transfer/wire/command_id.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/wire/traversal_commands.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <map>

namespace vantrel::servers {

class sn_signalling {
public:
    /// A packet whose destination has not answered within `packet_answer_limit` is forgotten.
    sn_signalling(asio::io_context& context, command_server& commands, const logged_in_nodes& nodes,
                  const probe_ports& probes, std::chrono::milliseconds packet_answer_limit);
    sn_signalling(const sn_signalling&) = delete;
    sn_signalling& operator=(const sn_signalling&) = delete;

    static bool takes(command_id id);
    /// `payload` holds a command of an id that it takes, which came on `from`; the answer goes back on `from`.
    reply answer(connection_id from, command_id id, const_bytes payload);

private:
    /// A packet passed on, waiting for its destination's answer.
    struct pending_packet {
        connection_id source;
        connection_id destination;
        std::uint32_t sequence; ///< the source's
        std::string source_peer_id;
        std::string destination_peer_id;
        asio::steady_timer expiry;
    };

    reply answer_punch(connection_id from, const udp_traversal_request& request);
    reply pass_udp_broker(connection_id from, const udp_broker_request& request);
    reply pass_tcp_broker(connection_id from, const tcp_broker_request& request);
    reply pass_packet(connection_id from, const relay_packet_from_source& packet);
    reply take_packet_answer(connection_id from, const relay_packet_resp_from_dest& answer);

    /// Where `connection` is seen to have its UDP port; `node` is what it declared, when known.
    std::optional<ip_endpoint> udp_address(connection_id connection, const overlay::netid* node) const;
    const overlay::netid* node_of(connection_id connection) const;
    bool send(connection_id to, const extra_cmd& command);
    std::uint32_t next_sequence() { return sequence_++; }

    asio::io_context& context_;
    command_server& commands_;
    const logged_in_nodes& nodes_;
    const probe_ports& probes_;
    const std::chrono::milliseconds packet_answer_limit_;
    std::map<std::uint32_t, pending_packet> packets_; ///< by the session id that the destination was given
    std::uint32_t next_session_ = 1;
    std::uint32_t sequence_ = 1;
};

} // namespace vantrel::servers
