#include "servers/reliable_udp_port.h"

#include "foundation/base/little_endian.h"
#include "servers/full_udt_stream.h"
#include "servers/output.h"
#include "servers/simplified_udt_stream.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/vexa_udp.h"

#include <algorithm>
#include <tuple>

namespace vantrel::servers {
namespace {

constexpr udp_channel stream_channel = udp_channel::transfer;

/// Room for the windows of a few streams at once.
constexpr int socket_buffer_size = 4 * 1024 * 1024;

/// Where the fields of a reliable-UDP header lie.
constexpr std::size_t id_offset = 2;
constexpr std::size_t sender_conn_id_offset = 3;
constexpr std::size_t receiver_conn_id_offset = 5;

bool is_simplified(packet_id id) {
    return id == packet_id::s_syn || id == packet_id::s_reset || id == packet_id::s_data || id == packet_id::s_ack ||
           id == packet_id::s_keepalive;
}

bool is_full(packet_id id) {
    return id == packet_id::syn || id == packet_id::reset || id == packet_id::data || id == packet_id::ack ||
           id == packet_id::keepalive;
}

/// A first request: it names no connection of ours yet.
bool is_first_request(packet_id id, const_bytes packet) {
    return (id == packet_id::s_syn || id == packet_id::syn) &&
           load_little_endian<std::uint16_t>(packet.subspan(receiver_conn_id_offset)) == 0;
}

/// A well-formed request to open a stream, of either family.
bool is_request(packet_id id, const_bytes packet) {
    try {
        if (id == packet_id::syn) {
            udt_cmd_syn request;
            request.decode(packet);
            return request.flag == udt_cmd_syn::flag_kind::request;
        }
        udt_cmd_s_syn request;
        request.decode(packet);
        return request.id == packet_id::s_syn && request.flag == udt_cmd_s_syn::flag_kind::request;
    } catch (const codec_error&) {
        return false;
    }
}

} // namespace

reliable_udp_runtime::reliable_udp_runtime() {
    load_transfer_settings();
    udt_timer::create();
}

reliable_udp_runtime::~reliable_udp_runtime() {
    udt_timer::destroy();
}

reliable_udp_port::reliable_udp_port(asio::io_context& context, const asio::ip::udp::endpoint& where,
                                     const std::string& name, datagram_side side, opened_handler opened)
    : context_(context),
      socket_(context),
      sender_tag_(peer_id_hash(side.peer_id)),
      relay_sender_tag_(peer_id_hash(side.relay_peer_id)),
      others_(std::move(side.others)),
      full_stream_tag_(std::move(side.full_stream_tag)),
      opened_(std::move(opened)) {
    asio::error_code error;
    if (!socket_.open(where.protocol(), error) && !socket_.bind(where, error))
        port_ = socket_.local_endpoint(error).port();
    // A node sends its whole window at once; what the system cannot hold is lost and resent. A system that allows less
    // gives what it allows.
    asio::error_code ignored;
    std::ignore = socket_.set_option(asio::socket_base::receive_buffer_size(socket_buffer_size), ignored);
    std::ignore = socket_.set_option(asio::socket_base::send_buffer_size(socket_buffer_size), ignored);
    if (error)
        throw std::system_error(error, "the " + name + " server cannot listen on " + where.address().to_string() + ':' +
                                           std::to_string(where.port()) + "/udp");
    receive();
}

reliable_udp_port::~reliable_udp_port() {
    // The streams hear nothing more; a connection that still holds one finds it closed.
    for (auto& [key, held] : std::exchange(streams_, {})) held.stream->close();
    asio::error_code ignored;
    std::ignore = socket_.close(ignored);
}

void reliable_udp_port::receive() {
    // A datagram taken just before the port went still reports success: the token tells that the port is gone.
    socket_.async_receive_from(asio::buffer(received_), sender_,
                               [this, alive = std::weak_ptr(alive_)](const asio::error_code& error, std::size_t count) {
                                   if (alive.expired() || error == asio::error::operation_aborted) return;
                                   // Other errors are those of one datagram, as an ICMP message gives them.
                                   if (!error) take(const_bytes(received_).first(count));
                                   receive();
                               });
}

// Datagrams come from anyone: what is no packet of a stream goes to the owner. A packet of a stream that is not here,
// or no longer, gets a reset, as a TCP segment of no connection does: a peer whose server has restarted or let go of
// its stream hears so at once, and not only when its keep-alives have gone unanswered for long. A reset is the
// shortest packet there is, so that a forged sender gets no more than it sent, and is never answered itself.
void reliable_udp_port::take(const_bytes received) {
    std::array<std::uint8_t, most_datagram> room;
    vexa_udp::decoded decoded;
    try {
        decoded = vexa_udp::decode(received, room);
    } catch (const codec_error&) {
        if (others_) others_(sender_, received);
        return;
    }
    const const_bytes datagram = decoded.datagram;
    if (datagram.size() < udp_socket::channel_size + udt_cmd::header_size ||
        load_little_endian<udp_channel>(datagram) != stream_channel) {
        if (others_) others_(sender_, received);
        return;
    }
    const const_bytes packet = datagram.subspan(udp_socket::channel_size);
    const auto version = load_little_endian<std::uint16_t>(packet);
    if (version < udt_cmd::first_version || version > udt_cmd::last_version) {
        if (others_) others_(sender_, received);
        return;
    }
    const auto id = static_cast<packet_id>(packet[id_offset]);
    if ((!is_simplified(id) && !is_full(id)) || !sender_.address().is_v4()) return;

    const stream_key key{.ip = sender_.address().to_v4().to_uint(),
                         .port = sender_.port(),
                         .peer_conn_id = load_little_endian<std::uint16_t>(packet.subspan(sender_conn_id_offset)),
                         .kind = is_full(id) ? family::full : family::simplified};
    const auto found = streams_.find(key);
    if (found != streams_.end()) {
        const std::shared_ptr<udp_stream> stream = found->second.stream; // it may go while it takes the packet
        return stream->on_packet(packet);
    }
    if (is_first_request(id, packet)) return start_stream(key, sender_, packet, decoded.cipher);
    if (id != packet_id::s_reset && id != packet_id::reset) reset(key, sender_, decoded.cipher);
}

// A flood of requests pushes out the oldest openings, never an open stream: a peer whose answer was lost asks again.
void reliable_udp_port::start_stream(const stream_key& key, const asio::ip::udp::endpoint& from, const_bytes packet,
                                     cipher_type cipher) {
    if (!is_request(static_cast<packet_id>(packet[id_offset]), packet)) return;
    while (half_open_ >= most_half_open && !openings_.empty()) {
        const auto oldest = streams_.find(openings_.front());
        openings_.pop_front();
        if (oldest == streams_.end() || !oldest->second.half_open) continue;
        const std::shared_ptr<udp_stream> pushed_out = oldest->second.stream;
        pushed_out->close(); // it lets go of itself
    }
    std::shared_ptr<udp_stream> made;
    if (key.kind == family::full)
        made = std::make_shared<full_udt_stream>(*this, from, key.peer_conn_id, cipher, full_tag(from));
    else
        made = std::make_shared<simplified_udt_stream>(*this, from, key.peer_conn_id, cipher);
    streams_.emplace(key, entry{made, true});
    openings_.push_back(key);
    ++half_open_;
    if (openings_.size() > 2 * most_half_open) {
        // Most of them have opened or gone: only the half-open stay, in their order.
        std::erase_if(openings_, [this](const stream_key& opening) {
            const auto found = streams_.find(opening);
            return found == streams_.end() || !found->second.half_open;
        });
    }
    made->on_packet(packet);
}

// This side answers, so its packets carry 0 as their sender's connection id, as the streams' do.
void reliable_udp_port::reset(const stream_key& key, const asio::ip::udp::endpoint& to, cipher_type cipher) {
    if (key.kind == family::full) {
        udt_cmd_reset packet;
        packet.receiver_conn_id = key.peer_conn_id;
        return send_packet(to, packet, cipher, full_tag(to));
    }
    udt_cmd_s_reset packet;
    packet.receiver_conn_id = key.peer_conn_id;
    send_packet(to, packet, cipher, sender_tag_);
}

std::uint32_t reliable_udp_port::full_tag(const asio::ip::udp::endpoint& peer) const {
    const std::optional<std::uint32_t> chosen = full_stream_tag_ ? full_stream_tag_(peer) : std::nullopt;
    return chosen.value_or(relay_sender_tag_);
}

bool reliable_udp_port::send_datagram(const asio::ip::udp::endpoint& to, const_bytes datagram) {
    asio::error_code error;
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, error);
    return !error;
}

void reliable_udp_port::send_packet(const asio::ip::udp::endpoint& to, const udt_cmd& packet, cipher_type cipher,
                                    std::uint32_t tag) {
    std::array<std::uint8_t, udt_cmd::max_encoded_size> encoded;
    try {
        send_encoded(to, const_bytes(encoded).first(packet.encode(encoded, tag)), cipher);
    } catch (const codec_error&) {
        return; // too long for a datagram: no packet of ours is
    }
}

void reliable_udp_port::send_encoded(const asio::ip::udp::endpoint& to, const_bytes packet, cipher_type cipher) {
    std::array<std::uint8_t, udp_socket::channel_size + udt_cmd::max_encoded_size> framed;
    if (packet.size() > framed.size() - udp_socket::channel_size) return;
    store_little_endian(mutable_bytes(framed), stream_channel);
    std::ranges::copy(packet, framed.begin() + udp_socket::channel_size);
    const const_bytes plain = const_bytes(framed).first(udp_socket::channel_size + packet.size());
    std::array<std::uint8_t, framed.size() + vexa_udp::max_overhead> room;
    try {
        send_datagram(to, vexa_udp::encode(cipher, plain, room));
    } catch (const codec_error&) {
        return; // the room holds any datagram of ours with its scrambling
    }
}

std::map<reliable_udp_port::stream_key, reliable_udp_port::entry>::iterator
reliable_udp_port::find(const udp_stream& stream) {
    return std::ranges::find_if(streams_, [&stream](const auto& held) { return held.second.stream.get() == &stream; });
}

void reliable_udp_port::opened(udp_stream& stream) {
    const auto found = find(stream);
    if (found == streams_.end() || !found->second.half_open) return;
    found->second.half_open = false;
    --half_open_;
    if (half_open_ == 0) openings_.clear();
    opened_(found->second.stream);
}

void reliable_udp_port::gone(udp_stream& stream) {
    const auto found = find(stream);
    if (found == streams_.end()) return;
    if (found->second.half_open) --half_open_;
    streams_.erase(found);
    if (streams_.empty()) openings_.clear();
}

} // namespace vantrel::servers
