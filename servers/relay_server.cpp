#include "servers/relay_server.h"

#include "servers/field_text.h"
#include "servers/output.h"
#include "servers/session_payload.h"
#include "transfer/wire/udt_cmd.h"

namespace vantrel::servers {
namespace {

constexpr std::uint8_t joined = 0;
constexpr std::uint8_t refused = 1;
/// The broker commands of a call back open no session.
constexpr std::uint32_t no_session = 0;

std::string pair_text(std::string_view requester, std::string_view target) {
    return "relay " + printable_word(requester) + " to " + printable_word(target);
}

} // namespace

relay_server::relay_server(asio::io_context& context, command_server& commands, const logged_in_nodes& nodes,
                           std::optional<asio::ip::address_v4> own_address, std::chrono::milliseconds call_back_limit)
    : context_(context),
      commands_(commands),
      nodes_(nodes),
      own_address_(std::move(own_address)),
      call_back_limit_(call_back_limit),
      draw_(std::random_device{}()) {}

bool relay_server::takes(command_id id) {
    return id == command_id::tcp_relay_request || id == command_id::handshake;
}

reply relay_server::answer(connection_id from, command_id id, const_bytes payload) {
    if (id == command_id::tcp_relay_request) {
        const auto request = unwrap<tcp_relay_request>(payload);
        if (!request) return refusal{"a relay request breaks off inside a field"};
        return answer_request(from, *request);
    }
    handshake greeting;
    if (!greeting.decode_all(payload) || !greeting.is_valid() || greeting.what_is_me != handshake_role::broker_reverse)
        return refusal{"a call back that is no valid handshake of a broker"};
    return take_call_back(from, greeting);
}

// The target hears of it on its own connection, and is to call back over the kind of stream that the requester came
// on: reliable UDP to the UDP port, TCP to the TCP port, which here have one number.
reply relay_server::answer_request(connection_id from, const tcp_relay_request& request) {
    const std::string pair = pair_text(request.requestor_peer_id, request.remote_peer_id);
    const auto refuse = [&](const std::string& why) -> reply {
        print_line(pair + " refused: " + why);
        return result_command(refused);
    };
    if (!own_address_) return refuse("this relay server has no address to be called back at");
    for (const auto& [sequence, waiting] : pending_)
        if (waiting.requester == from) return refuse("its connection waits for another relay");
    const auto target = find_node(nodes_, request.remote_peer_id);
    const auto target_peer = target ? commands_.peer_of(*target) : std::nullopt;
    const auto requester_peer = commands_.peer_of(from);
    if (!target_peer || !requester_peer) return refuse("the target is not logged in here");

    const std::uint32_t sequence = fresh_sequence();
    const std::uint32_t ip = ip_of(*own_address_).network_order();
    const byte_vector call =
        requester_peer->kind == stream_kind::tcp
            ? wrap(rn_tcp_broker_command(sequence, no_session, request.requestor_peer_id, ip, commands_.port()),
                   command_sequence_++)
            : wrap(rn_udt_broker_command(sequence, no_session, request.requestor_peer_id, ip, commands_.port()),
                   command_sequence_++);
    const auto entry = pending_
                           .try_emplace(sequence, from, request.requestor_peer_id, request.remote_peer_id, *target_peer,
                                        asio::steady_timer(context_, call_back_limit_))
                           .first;
    entry->second.expiry.async_wait([this, sequence](const asio::error_code& error) {
        if (!error) give_up(sequence);
    });
    print_line(pair + " requested sequence=" + std::to_string(sequence));
    if (!commands_.send(*target, call)) {
        pending_.erase(sequence);
        return refuse("the target's connection has closed");
    }
    return byte_vector{};
}

// Only the target may call back, on a connection of its own, and only once.
reply relay_server::take_call_back(connection_id from, const handshake& greeting) {
    const auto found = pending_.find(greeting.sequence);
    if (found == pending_.end())
        return refusal{"a call back names sequence " + std::to_string(greeting.sequence) +
                       ", for which no relay waits"};
    const auto caller = commands_.peer_of(from);
    if (nodes_.contains(from) || !caller || caller->ip != found->second.target.ip)
        return refusal{"a call back for " + pair_text(found->second.requester_peer_id, found->second.target_peer_id) +
                       " comes from elsewhere than its target"};
    const connection_id requester = found->second.requester;
    const std::string pair = pair_text(found->second.requester_peer_id, found->second.target_peer_id);
    pending_.erase(found);
    if (!commands_.send(requester, result_command(joined)) || !commands_.join(requester, from))
        return refusal{pair + ": the requester has gone"};
    print_line(pair + " joined");
    return byte_vector{};
}

void relay_server::give_up(std::uint32_t sequence) {
    const auto found = pending_.find(sequence);
    if (found == pending_.end()) return;
    const connection_id requester = found->second.requester;
    print_line(pair_text(found->second.requester_peer_id, found->second.target_peer_id) +
               " refused: no call back came within " + std::to_string(call_back_limit_.count()) + " ms");
    pending_.erase(found);
    commands_.send(requester, result_command(refused));
}

void relay_server::closed(connection_id gone) {
    std::erase_if(pending_, [gone](const auto& entry) { return entry.second.requester == gone; });
}

// A node sends all its UDP from one port, so a target whose link is UDP calls back from the address that its link
// comes from, through the same NAT mapping; one whose link is TCP is known here by its IP alone.
std::optional<std::uint32_t> relay_server::call_back_tag(const asio::ip::udp::endpoint& from) const {
    if (!from.address().is_v4()) return std::nullopt;
    for (const auto& [sequence, waiting] : pending_) {
        const peer_endpoint& target = waiting.target;
        if (target.ip == from.address().to_v4() && (target.kind == stream_kind::tcp || target.port == from.port()))
            return peer_id_hash(waiting.requester_peer_id);
    }
    return std::nullopt;
}

std::uint32_t relay_server::fresh_sequence() {
    for (;;) {
        const auto sequence = static_cast<std::uint32_t>(draw_());
        if (sequence != 0 && !pending_.contains(sequence)) return sequence;
    }
}

byte_vector relay_server::result_command(std::uint8_t outcome) {
    return wrap(tcp_relay_request_response(outcome), command_sequence_++);
}

} // namespace vantrel::servers
