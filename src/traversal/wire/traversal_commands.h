// The requests of hole punching and of both brokers, which a peer sends to its SN, and the hello of the UDP broker.
#pragma once

#include "transfer/wire/transfer_commands.h"

namespace vantrel {

/// Asks an SN to have the remote peer punch towards the sender.
struct udp_traversal_request final : signalling_command<udp_traversal_request, command_id::udp_traversal_request> {
    std::uint32_t sequence{}; ///< of the requesting strategy
    std::string remote_peer_id;
    std::string requestor_peer_id;

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("remote", peer_id_dict("remote_peer_id", self.remote_peer_id));
        visit("requestor", peer_id_dict("requestor_peer_id", self.requestor_peer_id));
    }

    udp_traversal_request() = default;
    udp_traversal_request(std::uint32_t seq, std::string remote, std::string requestor)
        : sequence(seq), remote_peer_id(std::move(remote)), requestor_peer_id(std::move(requestor)) {}
};

/// Asks an SN to have the remote peer reach the sender at its address: by a UDP hello, or by a TCP connection.
template <command_id Id, port_kind Port>
struct broker_request final : signalling_command<broker_request<Id, Port>, Id> {
    std::uint32_t sequence{};
    std::string remote_peer_id;
    std::string requestor_peer_id;
    std::uint32_t requestor_ip{}; ///< in network order
    std::uint16_t requestor_port{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("remote", peer_id_dict("remote_peer_id", self.remote_peer_id));
        visit("requestor", requestor_dict(self, Port));
    }

    broker_request() = default;
    broker_request(std::uint32_t seq, std::string remote, std::string requestor, std::uint32_t ip, std::uint16_t port)
        : sequence(seq),
          remote_peer_id(std::move(remote)),
          requestor_peer_id(std::move(requestor)),
          requestor_ip(ip),
          requestor_port(port) {}
};

/// `sequence` is that of the requesting broker socket, and the port that of the transfer layer's acceptor.
using tcp_broker_request = broker_request<command_id::tcp_broker_request, port_kind::tcp>;
/// `sequence` is the session id of the requesting strategy, and the port that of the shared UDP socket.
using udp_broker_request = broker_request<command_id::udp_broker_request, port_kind::udp>;

/// From the remote peer straight to the requestor, which finds its strategy by the session id.
struct udp_broker_hello final : signalling_command<udp_broker_hello, command_id::udp_broker_hello> {
    std::uint32_t sequence{}; ///< both copied from the udp_broker_command answered
    std::uint32_t session_id{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("session_id", self.session_id);
    }

    udp_broker_hello() = default;
    udp_broker_hello(std::uint32_t seq, std::uint32_t session) : sequence(seq), session_id(session) {}
};

} // namespace vantrel
