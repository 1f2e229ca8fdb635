#include "servers/sn_signalling.h"

#include "servers/field_text.h"
#include "servers/output.h"
#include "servers/session_payload.h"
#include "traversal/wire/sn_forwarding.h"

namespace vantrel::servers {
namespace {

/// The destination of a packet is not logged in here, or its connection has closed.
constexpr std::uint8_t not_delivered = 1;

std::string pair_text(std::string_view from, std::string_view to) {
    return printable_word(from) + " to " + printable_word(to);
}

/// Commands passed on get no answer, nor those that are dropped, with a line that says why.
reply no_answer(std::string_view line = {}) {
    if (!line.empty()) print_line(line);
    return byte_vector{};
}

/// What `take` makes of the command, or a refusal when the payload breaks off inside it.
template <class Command>
reply decoded(const_bytes payload, auto take) {
    const std::optional<Command> command = unwrap<Command>(payload);
    if (!command)
        return refusal{"command " + std::to_string(static_cast<int>(Command{}.id)) +
                       " in a session packet breaks off inside a field"};
    return take(*command);
}

} // namespace

sn_signalling::sn_signalling(asio::io_context& context, command_server& commands, const logged_in_nodes& nodes,
                             const probe_ports& probes, std::chrono::milliseconds packet_answer_limit)
    : context_(context),
      commands_(commands),
      nodes_(nodes),
      probes_(probes),
      packet_answer_limit_(packet_answer_limit) {}

bool sn_signalling::takes(command_id id) {
    switch (id) {
    case command_id::udp_traversal_request:
    case command_id::udp_broker_request:
    case command_id::tcp_broker_request:
    case command_id::relay_packet_from_source:
    case command_id::relay_packet_resp_from_dest: return true;
    default: return false;
    }
}

reply sn_signalling::answer(connection_id from, command_id id, const_bytes payload) {
    switch (id) {
    case command_id::udp_traversal_request:
        return decoded<udp_traversal_request>(payload,
                                              [&](const auto& request) { return answer_punch(from, request); });
    case command_id::udp_broker_request:
        return decoded<udp_broker_request>(payload,
                                           [&](const auto& request) { return pass_udp_broker(from, request); });
    case command_id::tcp_broker_request:
        return decoded<tcp_broker_request>(payload,
                                           [&](const auto& request) { return pass_tcp_broker(from, request); });
    case command_id::relay_packet_from_source:
        return decoded<relay_packet_from_source>(payload,
                                                 [&](const auto& packet) { return pass_packet(from, packet); });
    case command_id::relay_packet_resp_from_dest:
        return decoded<relay_packet_resp_from_dest>(
            payload, [&](const auto& answer) { return take_packet_answer(from, answer); });
    default: return no_answer();
    }
}

// Both learn where the other is seen from here, or the requester hears that its target is not.
reply sn_signalling::answer_punch(connection_id from, const udp_traversal_request& request) {
    const std::string pair = pair_text(request.requestor_peer_id, request.remote_peer_id);
    const auto refuse = [&](const std::string& why) -> reply {
        print_line("punch " + pair + " refused: " + why);
        return wrap(sn_forwarding::refusal_to_requester(request), next_sequence());
    };
    const auto target = find_node(nodes_, request.remote_peer_id);
    if (!target) return refuse("the target is not logged in here");
    const auto target_address = udp_address(*target, &nodes_.at(*target));
    if (!target_address) return refuse("the target's UDP port is not known");
    // A requester over TCP is seen by its IP only; its login here, if any, declares its UDP port.
    const overlay::netid* requester_node = node_of(from);
    if (!requester_node) {
        if (const auto login = find_node(nodes_, request.requestor_peer_id)) requester_node = &nodes_.at(*login);
    }
    const auto requester_address = udp_address(from, requester_node);
    if (!requester_address) return refuse("the requester's UDP port is not known");

    if (!send(*target, sn_forwarding::to_target(request, *requester_address)))
        return refuse("the target's connection has closed");
    print_line("punch " + pair + " requester=" + endpoint_text(*requester_address) +
               " target=" + endpoint_text(*target_address));
    return wrap(sn_forwarding::to_requester(request, *target_address), next_sequence());
}

reply sn_signalling::pass_udp_broker(connection_id from, const udp_broker_request& request) {
    const std::string pair = pair_text(request.requestor_peer_id, request.remote_peer_id);
    const auto target = find_node(nodes_, request.remote_peer_id);
    if (!target) return no_answer("udp_broker " + pair + " dropped: the target is not logged in here");
    // Over TCP the requester's own word says which UDP port the hello is to reach.
    const auto peer = commands_.peer_of(from);
    const auto requester_address = peer ? udp_address_of(*peer, request.requestor_port) : std::nullopt;
    if (!requester_address) return no_answer("udp_broker " + pair + " dropped: the requester's UDP port is not known");
    if (!send(*target, sn_forwarding::to_target(request, *requester_address))) return no_answer();
    return no_answer("udp_broker " + pair + " requester=" + endpoint_text(*requester_address));
}

// The target connects back where the requester's link comes from, to the TCP port that the requester names.
reply sn_signalling::pass_tcp_broker(connection_id from, const tcp_broker_request& request) {
    const std::string pair = pair_text(request.requestor_peer_id, request.remote_peer_id);
    const auto target = find_node(nodes_, request.remote_peer_id);
    if (!target) return no_answer("tcp_broker " + pair + " dropped: the target is not logged in here");
    const auto requester = commands_.peer_of(from);
    if (!requester) return no_answer("tcp_broker " + pair + " dropped: the requester's connection has closed");
    const tcp_broker_command command = sn_forwarding::to_target(request, ip_of(requester->ip));
    if (!send(*target, command)) return no_answer();
    return no_answer("tcp_broker " + pair + " requester=" +
                     endpoint_text({ip_address::from_network_order(command.requestor_ip), command.requestor_port}));
}

reply sn_signalling::pass_packet(connection_id from, const relay_packet_from_source& packet) {
    const std::string pair = pair_text(packet.source_peer_id, packet.dest_peer_id);
    const auto destination = find_node(nodes_, packet.dest_peer_id);
    const std::uint32_t session = next_session_++;
    if (!destination ||
        !send(*destination, relay_packet_to_dest(packet.sequence, session, packet.source_peer_id, packet.data))) {
        print_line("packet " + pair + " sequence=" + std::to_string(packet.sequence) +
                   " refused: the destination is not logged in here");
        return wrap(relay_packet_resp_to_source(packet.sequence, not_delivered), next_sequence());
    }
    print_line("packet " + pair + " sequence=" + std::to_string(packet.sequence) +
               " bytes=" + std::to_string(packet.data.size()));

    const auto [entry, added] =
        packets_.try_emplace(session, from, *destination, packet.sequence, packet.source_peer_id, packet.dest_peer_id,
                             asio::steady_timer(context_, packet_answer_limit_));
    if (!added) return no_answer(); // only after four billion packets within one limit: the older keeps its entry
    entry->second.expiry.async_wait([this, session](const asio::error_code& error) {
        if (!error) packets_.erase(session);
    });
    return no_answer();
}

// Only the destination that the packet went to may answer for it.
reply sn_signalling::take_packet_answer(connection_id from, const relay_packet_resp_from_dest& answer) {
    const auto found = packets_.find(answer.session_id);
    if (found == packets_.end() || found->second.destination != from ||
        found->second.source_peer_id != answer.source_peer_id || found->second.sequence != answer.sequence)
        return no_answer();
    const connection_id source = found->second.source;
    const std::string pair = pair_text(found->second.source_peer_id, found->second.destination_peer_id);
    packets_.erase(found);
    print_line("packet " + pair + " sequence=" + std::to_string(answer.sequence) +
               " result=" + std::to_string(answer.result));
    send(source, relay_packet_resp_to_source(answer.sequence, answer.result));
    return no_answer();
}

std::optional<ip_endpoint> sn_signalling::udp_address(connection_id connection, const overlay::netid* node) const {
    const auto peer = commands_.peer_of(connection);
    if (!peer) return std::nullopt;
    std::optional<std::uint16_t> port = node ? declared_udp_port(*node) : std::nullopt;
    // A node behind a NAT declares no address once it has joined; its probe shows where its shared port is seen.
    if (!port && peer->kind == stream_kind::tcp) port = probed_port(probes_, ip_of(peer->ip));
    return udp_address_of(*peer, port);
}

const overlay::netid* sn_signalling::node_of(connection_id connection) const {
    const auto found = nodes_.find(connection);
    return found == nodes_.end() ? nullptr : &found->second;
}

bool sn_signalling::send(connection_id to, const extra_cmd& command) {
    return commands_.send(to, wrap(command, next_sequence()));
}

} // namespace vantrel::servers
