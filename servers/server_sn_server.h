// The configuration host, a server SN and the probe, on one port number. On TCP, a getconfig (101) is answered with a
// getconfigresp (102) that holds every list; a login (103) makes the connection that of the node it names until a
// logout (105) or its end; keepalives (111) and session packets (100) get no answer. On UDP, a probe (64) is answered
// with its sequence (65) to the address that it came from.
#pragma once

#include "overlay/wire/server_sn_command.h"
#include "servers/command_server.h"

#include <asio/ip/udp.hpp>

#include <array>
#include <map>
#include <string_view>

namespace vantrel::servers {

class server_sn_server {
public:
    /// Throws std::system_error when either port cannot be had. A port of 0 takes one that is free for both.
    /// `lists` holds what every getconfig gets; its result is 0. Throws std::length_error when it does not fit one
    /// command.
    server_sn_server(asio::io_context& context, const asio::ip::address& address, std::uint16_t port,
                     commandgetconfigresp lists, std::chrono::seconds idle_limit);

    std::uint16_t port() const { return commands_.port(); }

    /// Takes "configupdate SERVERVERSION RELAYVERSION": the lists carry these versions from now on, and every node
    /// logged in hears of them. Prints "queued configupdate S R for N nodes" or "error: WHY". False for a line that is
    /// not this order, which is left to another server.
    bool take_order(std::string_view line);

private:
    reply answer(connection_id from, const_bytes command);
    reply answer_getconfig(const commandgetconfig& request);
    void take_login(connection_id from, const commandlogin& login);
    void take_logout(connection_id from, const commandlogout& logout);
    void closed(connection_id gone);

    void receive_probe();
    void answer_probe(const_bytes received);

    std::uint32_t next_sequence() { return sequence_++; }

    commandgetconfigresp lists_;
    std::uint32_t sequence_ = 100;
    std::map<connection_id, overlay::netid> logged_in_;
    asio::ip::udp::socket probes_; ///< bound first, so that a port of 0 gives TCP the same number
    command_server commands_;
    asio::ip::udp::endpoint probe_sender_;
    std::array<std::uint8_t, 2048> probe_bytes_{};
    std::vector<std::uint8_t> probe_answer_;
};

} // namespace vantrel::servers
