// The configuration host, a server SN, the relay server and the probe, on one port number. On TCP, a getconfig (101)
// is answered with a getconfigresp (102) that holds every list; a login (103) makes the connection that of the node it
// names until a logout (105) or its end; keepalives (111) get no answer. A session packet (100), on any connection,
// carries a signalling command: a punching or broker request, a single packet or its answer, a relay request or the
// call back that it asks for. On UDP, a probe (64) is answered with its sequence (65) to the address that it came
// from.
#pragma once

#include "overlay/wire/server_sn_command.h"
#include "servers/command_server.h"
#include "servers/node_directory.h"
#include "servers/relay_server.h"
#include "servers/sn_signalling.h"

#include <asio/ip/udp.hpp>

#include <array>
#include <map>
#include <string_view>

namespace vantrel::servers {

/// How the server SN passes signalling on and relays streams.
struct brokering_settings {
    /// The id by which nodes know this server; with none, that of the first entry of its list that names its UDP port,
    /// or else of the first entry.
    std::string peer_id{};
    /// Where targets call the relay server back; with none every relay request is refused.
    std::optional<asio::ip::address_v4> relay_address;
    /// As long as a sender waits for the answer to a single packet.
    std::chrono::milliseconds packet_answer_limit{30'000};
    /// As long as the requester of a relay waits for its answer.
    std::chrono::milliseconds call_back_limit{20'000};
};

class server_sn_server {
public:
    /// Throws std::system_error when either port cannot be had. A port of 0 takes one that is free for both.
    /// `lists` holds what every getconfig gets; its result is 0. Throws std::length_error when it does not fit one
    /// command.
    server_sn_server(asio::io_context& context, const asio::ip::address& address, std::uint16_t port,
                     commandgetconfigresp lists, std::chrono::seconds idle_limit,
                     const brokering_settings& brokering = {});

    std::uint16_t port() const { return commands_.port(); }

    /// Takes "configupdate SERVERVERSION RELAYVERSION": the lists carry these versions from now on, and every node
    /// logged in hears of them. Prints "queued configupdate S R for N nodes" or "error: WHY". False for a line that is
    /// not this order, which is left to another server.
    bool take_order(std::string_view line);

private:
    reply answer(connection_id from, const_bytes command);
    reply answer_getconfig(const commandgetconfig& request);
    reply answer_session_packet(connection_id from, const commandsessionpacked& packet);
    void take_login(connection_id from, const commandlogin& login);
    void take_logout(connection_id from, const commandlogout& logout);
    void closed(connection_id gone);

    void answer_probe(const asio::ip::udp::endpoint& from, const_bytes received);

    std::uint32_t next_sequence() { return sequence_++; }

    commandgetconfigresp lists_;
    std::uint32_t sequence_ = 100;
    logged_in_nodes logged_in_;
    probe_ports probes_;
    command_server commands_;
    sn_signalling signalling_;
    relay_server relay_;
    std::vector<std::uint8_t> probe_answer_;
};

} // namespace vantrel::servers
