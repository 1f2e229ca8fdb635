// The signalling commands of the transfer layer: what an SN tells the peer that must answer a connection request, the
// hole-punching answer and hello, the packets relayed by a server SN, the UDP probe, and the request to a relay server.
#pragma once

#include "transfer/wire/bencoded_dict.h"
#include "transfer/wire/extra_cmd.h"
#include "transfer/wire/peer_descriptor.h"

namespace vantrel {

/// Which of a peer's ports a command names.
enum class port_kind : std::uint8_t { tcp, udp };

constexpr std::string_view port_key(port_kind kind) {
    return kind == port_kind::tcp ? peer_key::tcp_port : peer_key::udp_port;
}

/// Bytes that the dump shows as two capital hexadecimal digits each.
std::string to_hex_string(std::string_view bytes);

/// {"IP", "PI", and the port}: the peer that asked for a connection, and the address at which it can be reached.
auto requestor_dict(auto& self, port_kind port) {
    return bencoded_dict{dict_entry{peer_key::peer_id, "requestor_peer_id", self.requestor_peer_id},
                         dict_entry{peer_key::ip, "requestor_ip", self.requestor_ip, dict_form::ipv4},
                         dict_entry{port_key(port), "requestor_port", self.requestor_port}};
}

/// {"PI"}: a peer named by its id alone.
auto peer_id_dict(std::string_view name, auto& peer_id) {
    return bencoded_dict{dict_entry{peer_key::peer_id, name, peer_id}};
}

/// From an SN to the peer that must answer a broker request: it is to reach the requestor at its address.
template <command_id Id, port_kind Port>
struct broker_command final : signalling_command<broker_command<Id, Port>, Id> {
    std::uint32_t sequence{};
    std::uint32_t session_id{};
    std::string requestor_peer_id;
    std::uint32_t requestor_ip{}; ///< in network order
    std::uint16_t requestor_port{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("session_id", self.session_id);
        visit("requestor", requestor_dict(self, Port));
    }

    broker_command() = default;
    broker_command(std::uint32_t seq, std::uint32_t session, std::string peer_id, std::uint32_t ip, std::uint16_t port)
        : sequence(seq),
          session_id(session),
          requestor_peer_id(std::move(peer_id)),
          requestor_ip(ip),
          requestor_port(port) {}
};

/// The requestor waits for a TCP connection.
using tcp_broker_command = broker_command<command_id::tcp_broker_command, port_kind::tcp>;
using rn_tcp_broker_command = broker_command<command_id::rn_tcp_broker_command, port_kind::tcp>;
/// The requestor waits for a UDP hello.
using udp_broker_command = broker_command<command_id::udp_broker_command, port_kind::udp>;
using rn_udt_broker_command = broker_command<command_id::rn_udt_broker_command, port_kind::udp>;

/// The SN's answer to a hole-punching request: where the peer to be reached was seen.
struct udp_traversal_request_response final
    : signalling_command<udp_traversal_request_response, command_id::udp_traversal_request_response> {
    static constexpr std::uint8_t found = 0;

    std::uint32_t sequence{};
    std::uint8_t result{};
    std::uint32_t remote_ip{}; ///< in network order
    std::uint16_t remote_port{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("result", self.result);
        visit("remote", bencoded_dict{dict_entry{peer_key::ip, "remote_ip", self.remote_ip, dict_form::ipv4},
                                      dict_entry{peer_key::udp_port, "remote_port", self.remote_port}});
    }

    udp_traversal_request_response() = default;
    udp_traversal_request_response(std::uint32_t seq, std::uint8_t outcome, std::uint32_t ip, std::uint16_t port)
        : sequence(seq), result(outcome), remote_ip(ip), remote_port(port) {}
};

/// From an SN to the peer that must punch towards the requestor.
struct udp_traversal_command final : signalling_command<udp_traversal_command, command_id::udp_traversal_command> {
    std::uint32_t sequence{};
    std::string requestor_peer_id;
    std::uint32_t requestor_ip{}; ///< in network order
    std::uint16_t requestor_port{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("requestor", requestor_dict(self, port_kind::udp));
    }

    udp_traversal_command() = default;
    udp_traversal_command(std::uint32_t seq, std::string peer_id, std::uint32_t ip, std::uint16_t port)
        : sequence(seq), requestor_peer_id(std::move(peer_id)), requestor_ip(ip), requestor_port(port) {}
};

/// Which side of a hole punch sent a hello.
enum class hello_side : std::uint8_t { requesting = 1, answering = 2 };

struct udp_traversal_hello final : signalling_command<udp_traversal_hello, command_id::udp_traversal_hello> {
    std::uint32_t sequence{};
    std::string local_peer_id;
    hello_side flag{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("local", peer_id_dict("local_peer_id", self.local_peer_id));
        visit("flag", self.flag);
    }

    udp_traversal_hello() = default;
    udp_traversal_hello(std::uint32_t seq, std::string peer_id, hello_side side)
        : sequence(seq), local_peer_id(std::move(peer_id)), flag(side) {}
};

/// To a server SN, which is to pass `data` on to the destination.
struct relay_packet_from_source final
    : signalling_command<relay_packet_from_source, command_id::relay_packet_from_source> {
    std::uint32_t sequence{};
    std::string source_peer_id;
    std::string dest_peer_id;
    std::string dest_field_id; ///< decimal numbers joined by "."
    std::string data;

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("source", peer_id_dict("source_peer_id", self.source_peer_id));
        visit("dest", bencoded_dict{dict_entry{peer_key::peer_id, "dest_peer_id", self.dest_peer_id},
                                    dict_entry{peer_key::field_id, "dest_field_id", self.dest_field_id}});
        visit("data", self.data, to_hex_string);
    }

    relay_packet_from_source() = default;
    relay_packet_from_source(std::uint32_t seq, std::string source, std::string dest, std::string dest_field,
                             std::string payload)
        : sequence(seq),
          source_peer_id(std::move(source)),
          dest_peer_id(std::move(dest)),
          dest_field_id(std::move(dest_field)),
          data(std::move(payload)) {}
};

/// Whether a relayed packet was delivered.
struct relay_packet_resp_to_source final
    : signalling_command<relay_packet_resp_to_source, command_id::relay_packet_resp_to_source> {
    static constexpr std::uint8_t delivered = 0;

    std::uint32_t sequence{};
    std::uint8_t result{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("result", self.result);
    }

    relay_packet_resp_to_source() = default;
    relay_packet_resp_to_source(std::uint32_t seq, std::uint8_t outcome) : sequence(seq), result(outcome) {}
};

/// From a server SN: a packet that the source sent through it.
struct relay_packet_to_dest final : signalling_command<relay_packet_to_dest, command_id::relay_packet_to_dest> {
    std::uint32_t sequence{};
    std::uint32_t session_id{};
    std::string source_peer_id;
    std::string data;

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("session_id", self.session_id);
        visit("source", peer_id_dict("source_peer_id", self.source_peer_id));
        visit("data", self.data, to_hex_string);
    }

    relay_packet_to_dest() = default;
    relay_packet_to_dest(std::uint32_t seq, std::uint32_t session, std::string source, std::string payload)
        : sequence(seq), session_id(session), source_peer_id(std::move(source)), data(std::move(payload)) {}
};

/// The destination's answer to a relayed packet.
struct relay_packet_resp_from_dest final
    : signalling_command<relay_packet_resp_from_dest, command_id::relay_packet_resp_from_dest> {
    static constexpr std::uint8_t delivered = 0;

    std::uint32_t sequence{};
    std::uint32_t session_id{};
    std::string source_peer_id;
    std::uint8_t result{};

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("session_id", self.session_id);
        visit("source", peer_id_dict("source_peer_id", self.source_peer_id));
        visit("result", self.result);
    }

    relay_packet_resp_from_dest() = default;
    relay_packet_resp_from_dest(std::uint32_t seq, std::uint32_t session, std::string source, std::uint8_t outcome)
        : sequence(seq), session_id(session), source_peer_id(std::move(source)), result(outcome) {}
};

/// A probe of whether UDP reaches the probe server; its answer repeats the sequence.
struct udp_detect_cmd final : signalling_command<udp_detect_cmd, command_id::udp_detect_cmd> {
    std::uint32_t sequence{};

    static void fields(auto& self, auto& visit) { visit("sequence", self.sequence); }

    udp_detect_cmd() = default;
    explicit udp_detect_cmd(std::uint32_t seq) : sequence(seq) {}
};

struct udp_detect_cmd_resp final : signalling_command<udp_detect_cmd_resp, command_id::udp_detect_cmd_resp> {
    std::uint32_t ack_sequence{};

    static void fields(auto& self, auto& visit) { visit("ack_sequence", self.ack_sequence); }

    udp_detect_cmd_resp() = default;
    explicit udp_detect_cmd_resp(std::uint32_t seq) : ack_sequence(seq) {}
};

/// Asks a relay server to join this stream to the remote peer.
struct tcp_relay_request final : signalling_command<tcp_relay_request, command_id::tcp_relay_request> {
    std::string requestor_peer_id;
    std::string remote_peer_id;
    std::string remote_field_id; ///< decimal numbers joined by "."
    std::uint32_t remote_level{};
    std::uint32_t remote_ip{}; ///< in network order
    std::uint16_t remote_tcp_port{};
    std::uint16_t remote_udp_port{};
    std::uint32_t remote_capability{};

    static void fields(auto& self, auto& visit) {
        visit("requestor", peer_id_dict("requestor_peer_id", self.requestor_peer_id));
        visit("remote", bencoded_dict{dict_entry{peer_key::peer_id, "remote_peer_id", self.remote_peer_id},
                                      dict_entry{peer_key::field_id, "remote_field_id", self.remote_field_id},
                                      dict_entry{peer_key::level, "remote_level", self.remote_level},
                                      dict_entry{peer_key::ip, "remote_ip", self.remote_ip, dict_form::ipv4},
                                      dict_entry{peer_key::tcp_port, "remote_tcp_port", self.remote_tcp_port},
                                      dict_entry{peer_key::udp_port, "remote_udp_port", self.remote_udp_port},
                                      dict_entry{peer_key::capability, "remote_capability", self.remote_capability}});
    }

    tcp_relay_request() = default;
    tcp_relay_request(std::string requestor, std::string remote, std::string field_id, std::uint32_t level,
                      std::uint32_t ip, std::uint16_t tcp_port, std::uint16_t udp_port, std::uint32_t capability)
        : requestor_peer_id(std::move(requestor)),
          remote_peer_id(std::move(remote)),
          remote_field_id(std::move(field_id)),
          remote_level(level),
          remote_ip(ip),
          remote_tcp_port(tcp_port),
          remote_udp_port(udp_port),
          remote_capability(capability) {}
};

struct tcp_relay_request_response final
    : signalling_command<tcp_relay_request_response, command_id::tcp_relay_request_response> {
    std::uint8_t result{};

    static void fields(auto& self, auto& visit) { visit("_result", self.result); }

    tcp_relay_request_response() = default;
    explicit tcp_relay_request_response(std::uint8_t outcome) : result(outcome) {}
};

} // namespace vantrel
