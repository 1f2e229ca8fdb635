#include "servers/server_sn_server.h"

#include "servers/field_text.h"
#include "servers/output.h"
#include "servers/session_payload.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/wire/transfer_commands.h"
#include "transfer/wire/vexa_udp.h"

#include <asio/ip/tcp.hpp>

#include <tuple>

namespace vantrel::servers {
namespace {

constexpr udp_channel probe_channel = udp_channel::transfer;

/// The peer id of the first entry that lists `port` as its UDP port, or else of the first entry: the id that nodes
/// reach this server by.
std::string own_peer_id(const std::vector<overlay::netid>& entries, std::uint16_t port) {
    for (const overlay::netid& entry : entries)
        for (const overlay::ipport& address : entry.addresses)
            if (port != 0 && address.port == port) return entry.peerid;
    return entries.empty() ? std::string() : entries.front().peerid;
}

std::vector<overlay::netid> relay_entries(const std::vector<overlay::relaysninfo>& relays) {
    std::vector<overlay::netid> entries;
    entries.reserve(relays.size());
    for (const overlay::relaysninfo& relay : relays) entries.push_back(relay.relay_sn);
    return entries;
}

std::string versions_text(std::uint16_t server_sn_version, std::uint16_t relay_sn_version) {
    return std::to_string(server_sn_version) + ' ' + std::to_string(relay_sn_version);
}

/// "PEERID level=N fields=FIELDS".
std::string node_text(const overlay::netid& node) {
    return printable_word(node.peerid) + " level=" + std::to_string(node.level) +
           " fields=" + field_list_text(node.field);
}

} // namespace

server_sn_server::server_sn_server(asio::io_context& context, const asio::ip::address& address, std::uint16_t port,
                                   commandgetconfigresp lists, std::chrono::seconds idle_limit,
                                   const brokering_settings& brokering)
    : lists_(std::move(lists)),
      commands_(
          context, {address, port}, "server-sn",
          [this](connection_id from, const_bytes command) { return answer(from, command); }, idle_limit,
          [this](connection_id gone) { closed(gone); },
          datagram_side{
              .peer_id = brokering.peer_id.empty() ? own_peer_id(lists_.serversn_list, port) : brokering.peer_id,
              .relay_peer_id =
                  brokering.peer_id.empty() ? own_peer_id(relay_entries(lists_.relaysn_list), port) : brokering.peer_id,
              .others = [this](const asio::ip::udp::endpoint& from,
                               const_bytes datagram) { answer_probe(from, datagram); },
              .full_stream_tag = [this](const asio::ip::udp::endpoint& from) { return relay_.call_back_tag(from); }}),
      signalling_(context, commands_, logged_in_, probes_, brokering.packet_answer_limit),
      relay_(context, commands_, logged_in_, brokering.relay_address, brokering.call_back_limit) {
    lists_.result = 0;
    if (lists_.size() > SsnBaseCmd::prefix_size + command_framing::most_length)
        throw std::length_error("the lists take " + std::to_string(lists_.size()) +
                                " bytes, more than a node takes in one command");
}

reply server_sn_server::answer(connection_id from, const_bytes command) {
    const std::unique_ptr<SsnBaseCmd> decoded = make_command_from_node(command);
    if (!decoded) {
        const auto id = peek_server_sn_command_id(command);
        return refusal{"command " + std::to_string(static_cast<std::uint16_t>(id.value_or(server_sn_command_id{}))) +
                       " is not one that a node sends a server SN"};
    }
    if (decoded->ended_early)
        return refusal{"command " + std::to_string(static_cast<std::uint16_t>(decoded->id)) +
                       " breaks off inside a field"};
    switch (decoded->id) {
    case server_sn_command_id::get_config: return answer_getconfig(static_cast<const commandgetconfig&>(*decoded));
    case server_sn_command_id::login: take_login(from, static_cast<const commandlogin&>(*decoded)); break;
    case server_sn_command_id::logout: take_logout(from, static_cast<const commandlogout&>(*decoded)); break;
    case server_sn_command_id::session_packed:
        return answer_session_packet(from, static_cast<const commandsessionpacked&>(*decoded));
    default: break; // keepalives get no answer
    }
    return byte_vector{};
}

reply server_sn_server::answer_getconfig(const commandgetconfig& request) {
    print_line("getconfig " + printable_word(request.peerid) +
               " versions=" + versions_text(request.serversn_version, request.relaysn_version));
    lists_.sequence = next_sequence();
    return encode_server_sn_command(lists_);
}

// A payload of another family, or a command that no server takes, is dropped with a word; the connection goes on.
reply server_sn_server::answer_session_packet(connection_id from, const commandsessionpacked& packet) {
    const const_bytes payload = bytes_of(packet.data);
    const std::optional<command_id> id = carried_command_id(payload);
    if (id && sn_signalling::takes(*id)) return signalling_.answer(from, *id, payload);
    if (id && relay_server::takes(*id)) return relay_.answer(from, *id, payload);
    print_error("server-sn: a session packet of " + std::to_string(payload.size()) +
                " bytes that holds no command for a server is dropped");
    return byte_vector{};
}

void server_sn_server::take_login(connection_id from, const commandlogin& login) {
    print_line("server_sn login " + node_text(login.netid) +
               " versions=" + versions_text(login.serversn_version, login.relaysn_version));
    logged_in_.insert_or_assign(from, login.netid);
}

void server_sn_server::take_logout(connection_id from, const commandlogout& logout) {
    // A connection speaks for the node that logged in on it, and for no other.
    const auto known = logged_in_.find(from);
    if (known == logged_in_.end() || known->second.peerid != logout.netid.peerid)
        return print_error("server-sn: a logout of " + printable_word(logout.netid.peerid) +
                           " on a connection that it did not log in on is ignored");
    logged_in_.erase(known);
    print_line("server_sn logout " + printable_word(logout.netid.peerid));
}

void server_sn_server::closed(connection_id gone) {
    relay_.closed(gone);
    const auto known = logged_in_.find(gone);
    if (known == logged_in_.end()) return;
    print_line("server_sn closed " + printable_word(known->second.peerid));
    logged_in_.erase(known);
}

bool server_sn_server::take_order(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    constexpr std::string_view name = "configupdate";
    if (!line.starts_with(name) || (line.size() > name.size() && line[name.size()] != ' ' && line[name.size()] != '\t'))
        return false;

    std::vector<std::string_view> words;
    for (std::size_t at = line.find_first_not_of(" \t", name.size()); at != std::string_view::npos;
         at = line.find_first_not_of(" \t", at)) {
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    if (words.size() != 2) {
        print_line("error: usage: configupdate SERVERVERSION RELAYVERSION");
        return true;
    }
    std::array<std::uint16_t, 2> versions{};
    for (std::size_t index = 0; index < versions.size(); ++index) {
        const auto value = parse_number<std::uint16_t>(words[index]);
        if (!value) {
            print_line("error: \"" + printable(words[index]) + "\" is not a version from 0 to 65535");
            return true;
        }
        versions[index] = *value;
    }

    lists_.serversn_version = versions[0];
    lists_.relaysn_version = versions[1];
    // A send may close a connection that leaves too much unread, which takes it off the map.
    std::vector<connection_id> nodes;
    nodes.reserve(logged_in_.size());
    for (const auto& [connection, node] : logged_in_) nodes.push_back(connection);
    std::size_t reached = 0;
    for (const connection_id connection : nodes) {
        commandconfigupdate update(next_sequence(), versions[0], versions[1]);
        reached += commands_.send(connection, encode_server_sn_command(update)) ? 1U : 0U;
    }
    print_line("queued configupdate " + versions_text(versions[0], versions[1]) + " for " + std::to_string(reached) +
               " nodes");
    return true;
}

// Anything but a probe on the transfer channel is dropped without a word: datagrams come from anyone.
void server_sn_server::answer_probe(const asio::ip::udp::endpoint& from, const_bytes received) {
    std::array<std::uint8_t, 2048> room;
    udp_detect_cmd probe;
    try {
        const const_bytes datagram = vexa_udp::decode(received, room).datagram;
        if (datagram.size() < udp_socket::channel_size || load_little_endian<udp_channel>(datagram) != probe_channel)
            return;
        probe.decode(datagram.subspan(udp_socket::channel_size));
    } catch (const codec_error&) {
        return;
    }
    if (probe.id != command_id::udp_detect_cmd || probe.version < extra_cmd::first_version ||
        probe.version > extra_cmd::last_version)
        return;

    if (from.address().is_v4()) note_probe(probes_, {ip_of(from.address().to_v4()), from.port()});
    const udp_detect_cmd_resp answer(probe.sequence);
    probe_answer_.resize(udp_socket::channel_size + answer.size());
    store_little_endian(mutable_bytes(probe_answer_), probe_channel);
    answer.encode(mutable_bytes(probe_answer_).subspan(udp_socket::channel_size));
    print_line("probe " + from.address().to_string() + ':' + std::to_string(from.port()) +
               " sequence=" + std::to_string(probe.sequence));
    commands_.send_datagram(from, probe_answer_);
}

} // namespace vantrel::servers
