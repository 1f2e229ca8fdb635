// The commands of the peer relay: the search for relayers through an SN of the target (50, 51), the request to a
// relayer (52, 53), the relayer's command to the target (54, 55), and a payload to pass on to a node of the overlay
// (56).
#pragma once

#include "transfer/wire/transfer_commands.h"

#include <vector>

namespace vantrel {

/// Asks an SN of the remote peer which peers could relay to it.
struct udt_relayer_query final : signalling_command<udt_relayer_query, command_id::udt_relayer_query> {
    std::uint32_t sequence{}; ///< of the requesting search
    std::string remote_peer_id;
    std::string requestor_peer_id;

    static void fields(auto& self, auto& visit) {
        visit("sequence", self.sequence);
        visit("remote", peer_id_dict("remote_peer_id", self.remote_peer_id));
        visit("requestor", peer_id_dict("requestor_peer_id", self.requestor_peer_id));
    }

    udt_relayer_query() = default;
    udt_relayer_query(std::uint32_t seq, std::string remote, std::string requestor)
        : sequence(seq), remote_peer_id(std::move(remote)), requestor_peer_id(std::move(requestor)) {}
};

/// A peer that may relay, as an SN names it.
struct relayer_info {
    std::string peer_id;
    std::uint32_t ip{}; ///< in network order
    std::uint16_t udp_port{};
    std::uint32_t capability{};

    friend bool operator==(const relayer_info&, const relayer_info&) = default;
};

/// A count, then each relayer as a string holding {"CF", "IP", "PI", "UP"}. A count that the bytes left cannot hold
/// (at least 4 bytes a record) is an error before anything is allocated.
template <>
struct field_kind<std::vector<relayer_info>> {
    static std::uint32_t size(const std::vector<relayer_info>& relayers);
    static void write(byte_writer& out, const std::vector<relayer_info>& relayers);
    static void read(byte_reader& in, std::vector<relayer_info>& relayers);
    /// "name = {|" and "peer_id ip:port capability|" for each, with the IPv4 as its dictionary number, then "}".
    static void dump(std::string& out, std::string_view name, const std::vector<relayer_info>& relayers);
};

/// The SN's answer to 50.
struct udt_relayer_query_response final
    : signalling_command<udt_relayer_query_response, command_id::udt_relayer_query_response> {
    static constexpr std::uint8_t relayers_follow = 0;
    static constexpr std::uint8_t no_relayer = 1;

    std::uint32_t sequence{}; ///< the query's
    std::uint8_t result{};
    std::uint8_t rule{}; ///< always 0
    std::vector<relayer_info> relayers;

    static void fields(auto& self, auto& visit) {
        visit("_sequence", self.sequence);
        visit("_result", self.result);
        visit("_rule", self.rule);
        visit("relayers", self.relayers);
    }
};

/// Asks a relayer to open a relayed path to the remote peer. The requestor finds the answer by its dummy port.
struct udt_relay_request final : signalling_command<udt_relay_request, command_id::udt_relay_request> {
    std::uint32_t relay_seq{};
    std::uint16_t requestor_dummy_port{};
    std::string requestor_peer_id;
    std::string remote_peer_id;
    std::string remote_field_id = "0.0.0.0"; ///< decimal numbers joined by "."
    std::uint32_t remote_level = 4;
    std::uint32_t remote_ip{}; ///< in network order
    std::uint16_t remote_port{};
    /// Bit 0: the remote peer's first capability byte is set; bit 1: its second.
    std::uint32_t remote_capability{};

    static void fields(auto& self, auto& visit) {
        visit("relay_seq", self.relay_seq);
        visit("requestor_dummy_port", self.requestor_dummy_port);
        visit("requestor", peer_id_dict("requestor_peer_id", self.requestor_peer_id));
        visit("remote", bencoded_dict{dict_entry{peer_key::peer_id, "remote_peer_id", self.remote_peer_id},
                                      dict_entry{peer_key::field_id, "remote_field_id", self.remote_field_id},
                                      dict_entry{peer_key::level, "remote_level", self.remote_level},
                                      dict_entry{peer_key::ip, "remote_ip", self.remote_ip, dict_form::ipv4},
                                      dict_entry{peer_key::udp_port, "remote_port", self.remote_port},
                                      dict_entry{peer_key::capability, "remote_capability", self.remote_capability}});
    }

    /// As the listed fields, but the remote IP in dotted text.
    void dump(std::string& out) const override;

    udt_relay_request() = default;
    udt_relay_request(std::uint32_t seq, std::uint16_t dummy_port, std::string requestor, std::string remote,
                      std::string field_id, std::uint32_t level, std::uint32_t ip, std::uint16_t port,
                      std::uint32_t capability)
        : relay_seq(seq),
          requestor_dummy_port(dummy_port),
          requestor_peer_id(std::move(requestor)),
          remote_peer_id(std::move(remote)),
          remote_field_id(std::move(field_id)),
          remote_level(level),
          remote_ip(ip),
          remote_port(port),
          remote_capability(capability) {}
};

/// The relayer's answer to 52.
struct udt_relay_request_response final
    : signalling_command<udt_relay_request_response, command_id::udt_relay_request_response> {
    static constexpr std::uint8_t relay_open = 0;
    static constexpr std::uint8_t relay_table_full = 17;
    static constexpr std::uint8_t target_unreachable = 18;
    // Any other result is the target's, passed on from its 55.

    std::uint16_t requestor_dummy_port{};
    std::uint8_t result{};

    static void fields(auto& self, auto& visit) {
        visit("requestor_dummy_port", self.requestor_dummy_port);
        visit("result", self.result);
    }

    udt_relay_request_response() = default;
    udt_relay_request_response(std::uint16_t dummy_port, std::uint8_t outcome)
        : requestor_dummy_port(dummy_port), result(outcome) {}
};

/// From the relayer to the remote peer: the requestor is to be reached through the relayer.
struct udt_relay_command final : signalling_command<udt_relay_command, command_id::udt_relay_command> {
    std::uint32_t relay_seq{}; ///< the low 16 bits of the request's
    std::string requestor_peer_id;
    std::uint16_t requestor_dummy_port{};
    std::string relayer_peer_id;
    std::uint16_t relayer_dummy_port{};

    static void fields(auto& self, auto& visit) {
        visit("relay_seq", self.relay_seq);
        visit("requestor", peer_id_dict("requestor_peer_id", self.requestor_peer_id));
        visit("requestor_dummy_port", self.requestor_dummy_port);
        visit("relayer", peer_id_dict("relayer_peer_id", self.relayer_peer_id));
        visit("relayer_dummy_port", self.relayer_dummy_port);
    }
};

/// The remote peer's answer to 54.
struct udt_relay_command_response final
    : signalling_command<udt_relay_command_response, command_id::udt_relay_command_response> {
    static constexpr std::uint8_t accepted = 0;

    std::uint8_t result{};
    std::uint16_t relayer_dummy_port{};
    std::string passive_peer_id; ///< the remote peer's own

    static void fields(auto& self, auto& visit) {
        visit("result", self.result);
        visit("relayer_dummy_port", self.relayer_dummy_port);
        visit("passive", peer_id_dict("passive_peer_id", self.passive_peer_id));
    }
};

/// A datagram to pass on, unchanged, to a node of the receiver's overlay.
struct udt_relay_data final : signalling_command<udt_relay_data, command_id::udt_relay_data> {
    std::string destination; ///< a peer id
    std::string payload;

    static void fields(auto& self, auto& visit) {
        visit("destination", self.destination);
        visit("payload", self.payload);
    }

    /// Only the command's name.
    void dump(std::string& out) const override { out.append("udt_relay_data"); }
};

} // namespace vantrel
