// Sequences of records against channel 8080, with live reliable-UDP connections of every engine between two nodes
// that this process plays at once: one registry, one sender, and a link in memory that carries nothing until a
// record says so. A record aims a datagram at a connection that the link has seen (ids, tag and sender address put
// right, sequence numbers relative to the connection's own), sends raw bytes, delivers, drops, repeats or damages
// what the nodes sent, moves the hand-set clock with or without traffic, or reads, writes, closes and opens through
// the host's framework.
//
// The process relays too, as every node does: records send it the commands of the peer relay from either node or from
// the stranger, and forward packets through the relays that they open. A relayed connection runs from node A over
// relay channels through the relayer at node B's address to a target at B or at A, whose answering side the registry
// builds on the relayer's first command.
//
// A connection that only the network touched must deliver every byte once and in order, and, when the input asks for
// a final drain over a clean link, finish its transfer or fail on both ends: it must not stall. The relayer never
// holds more than 70 datagrams, and its tables stay within its count limit.
#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/framework_holder.h"
#include "foundation/base/little_endian.h"
#include "host/framework/event_loop.h"
#include "input_reader.h"
#include "support/manual_clock.h"
#include "transfer/channels/multi_path_packet_channel.h"
#include "transfer/channels/single_path_measurable_packet_channel.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/udt/asyn_udt.h"
#include "transfer/udt/asyn_udt_socket.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "transfer/udt/simplified_udt_socket.h"
#include "transfer/wire/vexa_udp.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"
#include "traversal/relay/udp_relay_packet_channel.h"
#include "traversal/relay/udt_relayer.h"
#include "traversal/wire/relay_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr ip_endpoint node_a{{{10, 0, 0, 1}}, 5601};
constexpr ip_endpoint node_b{{{10, 0, 0, 2}}, 5602};
/// Nobody lives here: what goes there is seen and lost, and records may play it.
constexpr ip_endpoint stranger{{{10, 0, 0, 3}}, 5603};
constexpr std::array<ip_endpoint, 3> addresses{node_a, node_b, stranger};

/// Both nodes have this id, so each names the other by it and the tags match.
constexpr std::string_view node_id = "fuzzed-node";
/// The peer ids that the relay's records name, the nodes' own first.
constexpr std::array<std::string_view, 4> peer_names{node_id, "stranger-node", "0000000000000ssn", ""};

constexpr std::size_t max_records = 400;
constexpr std::size_t max_connections = 8;
constexpr std::size_t max_relayed = 3;
constexpr std::size_t max_relay_views = 32;
constexpr std::size_t max_known_ports = 64;
constexpr std::size_t max_queued = 1024;
constexpr std::size_t max_views = 48;
constexpr std::uint64_t max_deliveries = 40000;
constexpr milliseconds max_simulated_time = 5min;
/// Beyond the longest silence that the engines wait out (180 s), after an answering side that was made anew from an
/// old request has given up repeating its answer (33 s).
constexpr milliseconds drain_limit = 240s;
/// What a relayed connection adds: its bytes wait for the relayer's budget, 10240 bytes a second at the least.
constexpr milliseconds relayed_drain_extra = 60s;
/// What an end writes at most: enough to fill the full engine's send buffer, or, when a record asks, its peer's
/// receive window as well.
constexpr std::uint64_t write_budget = std::uint64_t{72} * 1024;
constexpr std::uint64_t large_write_budget = std::uint64_t{400} * 1024;
constexpr std::uint32_t max_operation_size = 8192;
constexpr std::uint32_t window_offset = 3;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "udp_demux: %s\n", what);
    std::abort();
}

/// What every stream carries: one long run of pseudo-random bytes, which each end enters at a place of its own.
/// Copied and compared a window at a time: a loop per byte here would be slowed by the fuzzer's tracing.
class stream_pattern {
public:
    static constexpr std::size_t period = 65521; // a prime, so that no packet size divides it

    stream_pattern() {
        std::uint32_t state = 1;
        for (auto& byte : bytes_) {
            state = state * 1103515245U + 12345U;
            byte = static_cast<std::uint8_t>(state >> 16);
        }
        std::copy_n(bytes_.begin(), bytes_.size() - period, bytes_.begin() + period);
    }

    static const stream_pattern& instance() {
        static const stream_pattern pattern;
        return pattern;
    }

    /// The `size` bytes of stream `stream` from `offset` on.
    const_bytes at(std::uint8_t stream, std::uint64_t offset, std::size_t size) const {
        constexpr std::uint64_t stream_spacing = 4099;
        return const_bytes(bytes_).subspan((stream * stream_spacing + offset) % period, size);
    }

private:
    std::array<std::uint8_t, period + max_operation_size> bytes_{};
};

using fuzz::input_reader;

/// A small generator for the link's losses, seeded by a record.
class draws {
public:
    explicit draws(std::uint32_t seed) : state_(seed * 2654435761U + 1) {}
    /// True with probability `per_256` / 256.
    bool chance(std::uint32_t per_256) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return (state_ & 0xFF) < per_256;
    }

private:
    std::uint32_t state_;
};

// The reliable-UDP header behind the channel number: version, id, sender's id, receiver's id, tag.
constexpr std::size_t channel_size = udp_socket::channel_size;
constexpr std::size_t id_at = 2, sender_at = 3, receiver_at = 5, tag_at = 7;
constexpr std::size_t header_size = udt_cmd::header_size;

/// The fields that the harness reads, copied: the bytes may have been unscrambled into a buffer of the moment.
struct packet_view {
    static constexpr std::size_t kept_body = 24;

    std::uint8_t id = 0;
    std::uint16_t sender = 0, receiver = 0;
    std::uint32_t tag = 0;
    std::array<std::uint8_t, kept_body> body_front{};
    std::size_t body_size = 0;

    const_bytes body() const { return const_bytes(body_front).first(std::min(body_size, kept_body)); }
};

/// The reliable-UDP packet in a datagram of channel 8080, as the receiving side would take it.
std::optional<packet_view> view_packet(const_bytes datagram) {
    constexpr std::size_t longest_received = 2880;
    if (datagram.size() > longest_received) return std::nullopt;
    const auto for_us = [](const_bytes framed) {
        return framed.size() >= channel_size && load_little_endian<udp_channel>(framed) == udp_channel::transfer;
    };
    // The scramblers run a key stream along the bytes, so the front unscrambles alone.
    constexpr std::size_t front = vexa_udp::max_overhead + channel_size + header_size + packet_view::kept_body;
    std::array<std::uint8_t, front> room;
    const_bytes framed = datagram;
    const vexa_udp::decoded decoded = vexa_udp::decode(datagram.first(std::min(datagram.size(), front)), room);
    if (decoded.cipher != cipher_type::plain && for_us(decoded.datagram)) framed = decoded.datagram;
    if (!for_us(framed) || framed.size() < channel_size + header_size) return std::nullopt;
    const const_bytes packet = framed.subspan(channel_size);
    const auto version = load_little_endian<std::uint16_t>(packet);
    if (version < udt_cmd::first_version || version > udt_cmd::last_version) return std::nullopt;
    packet_view view{.id = packet[id_at],
                     .sender = load_little_endian<std::uint16_t>(packet.subspan(sender_at)),
                     .receiver = load_little_endian<std::uint16_t>(packet.subspan(receiver_at)),
                     .tag = load_little_endian<std::uint32_t>(packet.subspan(tag_at)),
                     .body_size = packet.size() - header_size};
    copy_bytes(view.body_front, packet.subspan(header_size));
    return view;
}

bool is_simplified(std::uint8_t id) {
    return id >= static_cast<std::uint8_t>(packet_id::s_syn);
}

std::uint32_t field_at(const_bytes body, std::size_t at) {
    return body.size() >= at + 4 ? load_little_endian<std::uint32_t>(body.subspan(at)) : 0;
}

/// One end of a connection as the packets it sends show it: what a record needs to address the end and to number
/// its packets as its peer would.
struct sender_view {
    ip_endpoint destination;
    std::uint16_t own_id = 0, peer_id = 0;
    std::uint32_t tag = 0;
    bool simplified = false;
    std::uint32_t next_sequence = 0;      ///< the next sequence number it will use
    std::uint32_t last_data_sequence = 0; ///< of its last data packet
    std::uint32_t next_packet_sequence = 0;

    void learn(const packet_view& packet) {
        const const_bytes body = packet.body();
        switch (static_cast<packet_id>(packet.id)) {
        case packet_id::syn:
        case packet_id::s_syn:
        case packet_id::ex_s_syn: next_sequence = field_at(body, 1) + 1; break;
        case packet_id::data:
            last_data_sequence = field_at(body, 0);
            next_sequence = last_data_sequence + field_at(body, 16);
            next_packet_sequence = field_at(body, 12) + 1;
            break;
        case packet_id::s_data:
            last_data_sequence = field_at(body, 0);
            next_sequence = last_data_sequence + 1;
            next_packet_sequence = field_at(body, 4) + 1;
            break;
        case packet_id::ack:
        case packet_id::s_ack: next_sequence = field_at(body, 0); break;
        case packet_id::s_keepalive: next_sequence = field_at(body, 0) + 1; break;
        default: break;
        }
    }
};

enum class engine_kind : std::uint8_t { full, simplified, ex_simplified };

struct connection_plan {
    engine_kind kind;
    cipher_type cipher;
};

constexpr std::array<connection_plan, 6> plans{{
    {engine_kind::full, cipher_type::plain},
    {engine_kind::simplified, cipher_type::plain},
    {engine_kind::ex_simplified, cipher_type::plain},
    {engine_kind::full, cipher_type::xor_key},
    {engine_kind::simplified, cipher_type::subtract_from_key},
    {engine_kind::full, cipher_type::add_key},
}};

std::unique_ptr<asyn_tcp_device> make_device(connection_plan plan) {
    auto strategy = std::make_unique<udp_direct_connect_strategy>(std::string(node_id));
    switch (plan.kind) {
    case engine_kind::full: return std::make_unique<asyn_udt_socket_device>(std::move(strategy), plan.cipher);
    case engine_kind::simplified: return std::make_unique<simplified_udt_socket>(std::move(strategy), plan.cipher);
    case engine_kind::ex_simplified:
        return std::make_unique<ex_simplified_udt_socket>(std::move(strategy), plan.cipher);
    }
    return nullptr;
}

class endpoint;

/// A connection that the harness opened from node A, and what it knows of it.
struct connection {
    connection_plan plan;
    std::uint8_t index = 0;
    std::optional<std::uint16_t> a_id, b_id;
    /// A record forged or damaged one of its packets: its streams prove nothing.
    bool tainted = false;
    endpoint* a = nullptr;
    endpoint* b = nullptr; ///< once the registry has handed the answering device over
    /// Over relay channels: the requester's dummy ports of its paths, and the relayer's once its commands show them.
    bool relayed = false;
    std::uint32_t relay_seq = 0;
    std::vector<std::uint16_t> relay_ports;

    bool uses_port(std::uint16_t port) const {
        return relayed && port != 0 && std::ranges::find(relay_ports, port) != relay_ports.end();
    }
    /// Whether its streams must arrive as sent: arrival order lets payloads be repeated and overtaken by design.
    bool checked() const { return !tainted && plan.kind != engine_kind::ex_simplified; }
    /// Whether the packet, come from `from`, could reach either end's handlers, or a request that its answering end
    /// would take for its own. Tags are not compared, to err on the side of caution.
    bool reachable_by(const packet_view& packet, ip_endpoint from) const {
        if (relayed) return uses_port(packet.sender) || uses_port(packet.receiver);
        const auto peer_matches = [this](std::uint16_t id) { return !b_id || id == *b_id; };
        if (from == node_b) return packet.receiver == a_id && peer_matches(packet.sender);
        if (from == node_a) return packet.sender == a_id && peer_matches(packet.receiver);
        return false;
    }
};

net_address peer_at(ip_endpoint where) {
    net_address peer;
    peer.peer_id = node_id;
    peer.ip = ip_to_string(where.ip);
    peer.udp_port = where.port;
    return peer;
}

/// The requester's paths of a relayed connection, each a relay channel through the relayer at node B's address: what
/// the searching manager opens for the candidates that it finds, without the overlay that it searches.
class relay_paths final : public multi_measurable_channel_manager {
public:
    relay_paths(connection& owner, ip_endpoint target, std::size_t count)
        : owner_(owner), target_(target), count_(count) {}
    ~relay_paths() override { stop(); }
    relay_paths(const relay_paths&) = delete;
    relay_paths& operator=(const relay_paths&) = delete;

    void start() override {
        if (started_) return;
        started_ = true;
        std::vector<single_path_measurable_packet_channel*> made;
        for (std::size_t i = 0; i < count_; ++i) {
            auto inner =
                std::make_unique<udp_relay_packet_channel>(peer_at(node_b), peer_at(target_), owner_.relay_seq);
            owner_.relay_ports.push_back(inner->dummy_port());
            made.push_back(paths_
                               .emplace_back(std::make_unique<single_path_measurable_packet_channel>(std::move(inner),
                                                                                                     event_handler()))
                               .get());
        }
        // A path that fails at once may be removed by the report.
        for (single_path_measurable_packet_channel* path : made)
            if (holds(*path)) path->open();
    }

    void stop() override {
        started_ = false;
        const auto doomed = std::exchange(paths_, {});
    }

    std::size_t channel_count() const override { return paths_.size(); }
    std::size_t usable_count() const override {
        return static_cast<std::size_t>(
            std::ranges::count_if(paths_, [](const auto& path) { return path->state() == channel_state::open; }));
    }
    std::vector<measurable_packet_channel*> get_channels() const override {
        std::vector<measurable_packet_channel*> open;
        for (const auto& path : paths_)
            if (path->state() == channel_state::open) open.push_back(path.get());
        return open;
    }
    void remove_channel(measurable_packet_channel& channel) override {
        const auto found = std::ranges::find_if(paths_, [&](const auto& path) { return path.get() == &channel; });
        if (found == paths_.end()) return;
        const auto doomed = std::move(*found);
        paths_.erase(found);
    }

private:
    bool holds(const packet_channel& channel) const {
        return std::ranges::any_of(paths_, [&](const auto& path) { return path.get() == &channel; });
    }

    connection& owner_;
    ip_endpoint target_;
    std::size_t count_;
    bool started_ = false;
    std::vector<std::unique_ptr<single_path_measurable_packet_channel>> paths_;
};

/// The requester's stack of a relayed connection, as the relay way builds it over the searching manager.
std::unique_ptr<asyn_tcp_device> make_relayed_device(connection& owner, ip_endpoint target, std::size_t paths) {
    auto manager = std::make_unique<relay_paths>(owner, target, paths);
    auto channel = std::make_unique<multi_path_packet_channel>(false, std::move(manager), nullptr);
    auto engine =
        std::make_unique<asyn_udt>(std::make_unique<multi_path_measurable_packet_channel>(std::move(channel)));
    return std::make_unique<asyn_udt_socket>(std::move(engine));
}

/// Plays the application on one device: one receive and one send at a time, its pattern out, its peer's checked in.
class endpoint final : public asyn_io_handler {
public:
    endpoint(std::unique_ptr<asyn_tcp_device> device, connection* owner, bool answering)
        : device_(std::move(device)),
          owner_(owner),
          pattern_(owner ? static_cast<std::uint8_t>(2 * owner->index + (answering ? 2 : 1)) : 0),
          peer_pattern_(owner ? static_cast<std::uint8_t>(2 * owner->index + (answering ? 1 : 2)) : 0) {}
    endpoint(const endpoint&) = delete;
    endpoint& operator=(const endpoint&) = delete;
    ~endpoint() override { destroy_device(); }

    bool live() const { return device_ && !closed_; }
    /// Closed here, failed, or at the end of its stream.
    bool ended() const { return !live() || receive_error_.has_value(); }
    bool sending() const { return sending_; }
    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return received_; }
    std::optional<std::uint32_t> connect_result() const { return connect_result_; }

    /// One line for the report of a finding.
    void describe(const char* name) const {
        const auto code = [](const std::optional<std::uint32_t>& value) {
            return value ? static_cast<long long>(*value) : -1LL;
        };
        std::fprintf(stderr, "  %s: %s, sent %llu%s, received %llu%s, connect %lld, receive error %lld\n", name,
                     live() ? "live" : "closed", static_cast<unsigned long long>(sent_), sending_ ? " (sending)" : "",
                     static_cast<unsigned long long>(received_), receiving_ ? " (receiving)" : "",
                     code(connect_result_), code(receive_error_));
    }

    void connect(ip_endpoint to) {
        if (!live() || connecting_) return;
        made(connect_op_, 0);
        connecting_ = true;
        device_->connect(*connect_op_, ip_to_string(to.ip), to.port, 0);
    }

    void write(std::uint32_t size, bool keep_writing, bool large) {
        keep_writing_ = keep_writing;
        if (large) budget_ = large_write_budget;
        write_size_ = std::clamp<std::uint32_t>(size, 1, max_operation_size);
        issue_write();
    }

    void read(std::uint32_t size, bool keep_reading) {
        keep_reading_ = keep_reading;
        read_size_ = std::clamp<std::uint32_t>(size, 1, max_operation_size);
        issue_read();
    }

    /// For the final drain: nothing new is written, and whatever arrives is read. A closed device goes, as its
    /// owner would let it go; until then it may still answer its peer.
    void drain() {
        keep_writing_ = false;
        if (closed_) return destroy_device();
        if (!ended()) read(max_operation_size, true);
    }

    void close() {
        if (!device_) return;
        closed_ = true;
        device_->close();
    }

    void destroy_device() {
        closed_ = true;
        device_.reset();
    }

private:
    void issue_write() {
        if (!live() || sending_ || sent_ >= budget_) return;
        made(send_op_, max_operation_size + window_offset);
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(write_size_, budget_ - sent_));
        send_op_->set_data_range(window_offset, size);
        const const_bytes content = stream_pattern::instance().at(pattern_, sent_, size);
        std::memcpy(send_op_->window().data(), content.data(), content.size());
        sending_ = true;
        device_->send(*send_op_);
    }

    void issue_read() {
        if (!live() || receiving_) return;
        made(receive_op_, max_operation_size + window_offset);
        receive_op_->set_data_range(window_offset, read_size_);
        receiving_ = true;
        device_->recv(*receive_op_);
    }

    /// Operations are made when first needed: most ends of most inputs never use all three.
    void made(asyn_io_operation*& operation, std::uint32_t buffer_size) {
        if (!operation) operation = create_operation(buffer_size);
        if (!operation) finding("no memory for an operation");
    }

    void on_complete(asyn_io_operation& operation) override {
        const io_result result = operation.get_result();
        if (&operation == connect_op_) return on_connected(result);
        if (result.bytes > operation.get_data_range().length) finding("an operation moved more than its window");
        if (&operation == send_op_) return on_sent(result);
        if (&operation == receive_op_) return on_received(result, operation.transferred());
        finding("a completion for an operation nobody issued");
    }

    void on_connected(io_result result) {
        if (!connecting_) finding("a connect completed twice");
        connecting_ = false;
        connect_result_ = result.error;
    }

    void on_sent(io_result result) {
        if (!sending_) finding("a send completed twice");
        sending_ = false;
        sent_ += result.bytes;
        if (result.ok() && result.bytes > 0 && keep_writing_) issue_write();
    }

    void on_received(io_result result, const_bytes arrived) {
        if (!receiving_) finding("a receive completed twice");
        receiving_ = false;
        if (result.bytes > 0 && receive_error_ && !closed_) finding("bytes were handed out after a failure");
        const const_bytes expected = stream_pattern::instance().at(peer_pattern_, received_, arrived.size());
        if (owner_ && owner_->checked() && !arrived.empty() &&
            std::memcmp(arrived.data(), expected.data(), arrived.size()) != 0)
            finding("a stream delivered a wrong byte");
        received_ += arrived.size();
        if (!result.ok() || result.bytes == 0) {
            if (!receive_error_) receive_error_ = result.error;
            return;
        }
        if (keep_reading_) issue_read();
    }

    std::unique_ptr<asyn_tcp_device> device_;
    connection* owner_;
    std::uint8_t pattern_, peer_pattern_;
    asyn_io_operation* connect_op_ = nullptr;
    asyn_io_operation* send_op_ = nullptr;
    asyn_io_operation* receive_op_ = nullptr;
    bool connecting_ = false, sending_ = false, receiving_ = false, closed_ = false;
    bool keep_writing_ = false, keep_reading_ = false;
    std::uint32_t write_size_ = 1, read_size_ = 1;
    std::uint64_t budget_ = write_budget;
    std::uint64_t sent_ = 0, received_ = 0;
    std::optional<std::uint32_t> connect_result_, receive_error_;
};

enum class record : std::uint8_t {
    deliver,
    inject,
    raw,
    pass_time,
    write,
    read,
    close,
    destroy,
    open,
    // Only when the setup asks for the relay's records.
    relay_command,
    open_relayed,
    forward,
    count
};
constexpr std::uint8_t direct_record_count = static_cast<std::uint8_t>(record::open) + 1;

enum class delivery_mode : std::uint8_t { deliver, drop, repeat, damage, deliver_all, count };

constexpr std::array<packet_id, 12> aimed_ids{packet_id::syn,   packet_id::reset,       packet_id::data,
                                              packet_id::ack,   packet_id::keepalive,   packet_id::ping,
                                              packet_id::s_syn, packet_id::s_reset,     packet_id::s_data,
                                              packet_id::s_ack, packet_id::s_keepalive, packet_id::ex_s_syn};

/// How a record bends a datagram it aims.
struct aim_flags {
    static constexpr std::uint8_t relative = 0x01;      ///< sequence fields count from the connection's own
    static constexpr std::uint8_t first_request = 0x02; ///< receiver's id 0
    static constexpr std::uint8_t wrong_tag = 0x04;
    static constexpr std::uint8_t from_stranger = 0x08;
    static constexpr std::uint8_t cipher_shift = 4;  ///< two bits of scrambler
    static constexpr std::uint8_t fit_length = 0x40; ///< data_len as the payload is long
    static constexpr std::uint8_t last_version = 0x80;
};

/// The process's component for one input: two nodes, a link between them, the framework on this thread.
class world final : datagram_link {
public:
    world(std::uint8_t setup, std::uint8_t finish, milliseconds start)
        : relay_records_((setup & 0x80U) != 0),
          clock_(start),
          next_fast_(start + fast_interval()),
          next_slow_(start + slow_interval()),
          loop_([this] { return clock_.uptime(); }) {
        set_async_framework(loop_.framework());
        replace_datagram_link(this);
        udt_timer::create_driven();
        transfer_layer_registry::create();
        create_udp_sender(std::make_unique<udp_data_handler_imp>());
        install_relayer(finish);
        transfer_layer_registry::instance()->set_connected_device_taker(
            [this](std::unique_ptr<asyn_tcp_device> device) { adopt(std::move(device)); });
        for (std::size_t i = 0; i < plans.size(); ++i)
            if ((setup & (1U << i)) != 0) open(plans[i]);
    }

    world(const world&) = delete;
    world& operator=(const world&) = delete;

    ~world() {
        for (auto& end : endpoints_) end->destroy_device();
        destroy_udp_sender();
        relayer_ = nullptr; // the registry's
        transfer_layer_registry::destroy();
        udt_timer::destroy();
        settle();
        replace_datagram_link(nullptr);
        endpoints_.clear();
        settle();
        release_async_framework();
    }

    /// Delivers what the handshakes send until the link is quiet.
    void shake_hands() {
        for (int round = 0; round < 16 && !queue_.empty(); ++round) {
            deliver_queued(nullptr);
            settle();
        }
    }

    void run(input_reader& in) {
        for (std::size_t done = 0; done < max_records && !in.empty(); ++done) {
            const std::uint8_t kinds = relay_records_ ? static_cast<std::uint8_t>(record::count) : direct_record_count;
            const auto kind = static_cast<record>(in.byte() % kinds);
            play(kind, in);
            settle();
        }
    }

    /// A clean link, every end reading, nothing new written: each checked connection finishes or fails on both ends.
    void drain() {
        const auto relayed = std::ranges::count_if(connections_, [](const auto& opened) { return opened->relayed; });
        const milliseconds end = clock_.uptime() + drain_limit + relayed * relayed_drain_extra;
        for (;;) {
            // Devices handed over meanwhile read too.
            for (auto& opened : endpoints_) opened->drain();
            settle();
            if (all_settled()) return;
            if (clock_.uptime() >= end) {
                describe_unsettled();
                finding("a connection stalled over a clean link");
            }
            step(end, true);
        }
    }

private:
    static milliseconds fast_interval() { return std::max(transfer_settings::current().fast_timer_interval, 1ms); }
    static milliseconds slow_interval() { return std::max(transfer_settings::current().slow_timer_interval, 1ms); }

    void play(record kind, input_reader& in) {
        switch (kind) {
        case record::deliver: return deliver_record(in);
        case record::inject: return inject(in);
        case record::raw: return send_raw(in);
        case record::pass_time: return pass_time(in);
        case record::write: return write_record(in);
        case record::read: return read_record(in);
        case record::close:
            if (endpoint* end = pick_endpoint(in.byte())) end->close();
            return;
        case record::destroy:
            if (endpoint* end = pick_endpoint(in.byte())) end->destroy_device();
            return;
        case record::open: return open(plans[in.byte() % plans.size()]);
        case record::relay_command: return relay_command(in);
        case record::open_relayed: return open_relayed(in.byte());
        case record::forward: return forward(in);
        case record::count: return;
        }
    }

    // --- The link ---

    struct datagram {
        ip_endpoint from;
        std::vector<std::uint8_t> bytes;
    };

    int send_to(const_bytes bytes, ip_endpoint destination) override {
        if (const auto packet = view_packet(bytes)) observe(*packet, destination);
        observe_command(bytes, destination);
        const bool deliverable = destination == node_a || destination == node_b;
        if (deliverable && queue_.size() < max_queued)
            queue_.push_back({destination == node_a ? node_b : node_a, {bytes.begin(), bytes.end()}});
        return static_cast<int>(bytes.size());
    }

    void observe(const packet_view& packet, ip_endpoint destination) {
        const auto id = static_cast<packet_id>(packet.id);
        const bool request =
            packet.receiver == 0 && (id == packet_id::syn || id == packet_id::s_syn || id == packet_id::ex_s_syn);
        if (request) last_request_sender_ = packet.sender;
        if (destination == node_a)
            for (auto& opened : connections_)
                if (!opened->b_id && opened->a_id == packet.receiver) opened->b_id = packet.sender;
        sender_view* view = find_view(destination, packet.sender, packet.receiver, is_simplified(packet.id));
        if (!view && views_.size() < max_views) {
            views_.push_back({destination, packet.sender, packet.receiver, packet.tag, is_simplified(packet.id)});
            view = &views_.back();
        }
        if (view) view->learn(packet);
    }

    sender_view* find_view(ip_endpoint destination, std::uint16_t own_id, std::uint16_t peer_id, bool simplified) {
        for (auto& view : views_)
            if (view.destination == destination && view.own_id == own_id && view.peer_id == peer_id &&
                view.simplified == simplified)
                return &view;
        return nullptr;
    }

    /// A datagram that no node sent as it stands: the connections whose keys it could reach prove nothing more.
    void taint(const_bytes bytes, ip_endpoint from) {
        taint_by_command(bytes);
        const auto packet = view_packet(bytes);
        if (!packet) return;
        for (auto& opened : connections_)
            if (opened->reachable_by(*packet, from)) opened->tainted = true;
    }

    /// The delivery under way, by which an answering device that the registry hands over finds its connection.
    struct delivery_context {
        ip_endpoint from;
        std::optional<packet_view> packet;
    };

    void deliver(const datagram& sent, bool genuine) {
        if (deliveries_ >= max_deliveries) return;
        ++deliveries_;
        if (!genuine) taint(sent.bytes, sent.from);
        context_ = delivery_context{sent.from, view_packet(sent.bytes)};
        deliver_datagram(sent.bytes, sent.from);
        context_.reset();
    }

    /// The datagrams queued now, in order; with `losses`, some are lost and some arrive twice.
    void deliver_queued(draws* losses, std::uint32_t loss = 0) {
        for (std::size_t count = queue_.size(); count > 0 && !queue_.empty(); --count) {
            datagram next = std::move(queue_.front());
            queue_.pop_front();
            if (losses && losses->chance(loss)) continue;
            deliver(next, true);
            if (losses && losses->chance(loss / 2)) deliver(next, true);
        }
    }

    void deliver_record(input_reader& in) {
        const std::uint8_t choice = in.byte();
        const auto mode = static_cast<delivery_mode>(in.byte() % static_cast<std::uint8_t>(delivery_mode::count));
        if (mode == delivery_mode::deliver_all) return deliver_queued(nullptr);
        if (queue_.empty()) return;
        const auto picked = queue_.begin() + static_cast<std::ptrdiff_t>(choice % queue_.size());
        datagram taken = std::move(*picked);
        queue_.erase(picked);
        switch (mode) {
        case delivery_mode::deliver: return deliver(taken, true);
        case delivery_mode::drop: return;
        case delivery_mode::repeat:
            deliver(taken, true);
            queue_.push_back(std::move(taken));
            return;
        case delivery_mode::damage: {
            if (taken.bytes.empty()) return;
            taint(taken.bytes, taken.from);
            const std::uint8_t at = in.byte(), mask = in.byte();
            taken.bytes[at % taken.bytes.size()] ^= mask == 0 ? 1 : mask;
            return deliver(taken, false);
        }
        case delivery_mode::deliver_all:
        case delivery_mode::count: return;
        }
    }

    // --- Datagrams from the records ---

    /// A reliable-UDP packet of the id and the body that the record gives, on channel 8080, its ids and tag 0.
    static std::vector<std::uint8_t> aimed_frame(std::uint8_t id_choice, std::uint8_t length, bool newest,
                                                 input_reader& in) {
        const std::uint8_t id = id_choice < 240 ? static_cast<std::uint8_t>(aimed_ids[id_choice % aimed_ids.size()])
                                                : static_cast<std::uint8_t>(id_choice - 240 + 106);
        // Lengths from 240 up stand for bodies of up to 1536 bytes, padded with zeros.
        const std::size_t body_size = length < 240 ? length : (length - 239U) * 96U;
        std::vector<std::uint8_t> framed(channel_size + header_size + body_size);
        const const_bytes given = in.take(body_size);
        std::ranges::copy(given, framed.begin() + channel_size + header_size);
        const mutable_bytes packet = mutable_bytes(framed).subspan(channel_size);
        store_little_endian(mutable_bytes(framed), udp_channel::transfer);
        store_little_endian(packet, newest ? udt_cmd::last_version : udt_cmd::current_version);
        packet[id_at] = id;
        return framed;
    }

    /// Aims a packet at an end that the link has seen, as its peer would send it.
    void inject(input_reader& in) {
        const std::uint8_t target = in.byte(), id_choice = in.byte(), flags = in.byte(), length = in.byte();
        const sender_view* view = views_.empty() ? nullptr : &views_[target % views_.size()];
        std::vector<std::uint8_t> framed = aimed_frame(id_choice, length, (flags & aim_flags::last_version) != 0, in);
        const mutable_bytes packet = mutable_bytes(framed).subspan(channel_size);
        const std::uint8_t id = packet[id_at];
        if (view) {
            store_little_endian(packet.subspan(sender_at), view->peer_id);
            store_little_endian(packet.subspan(receiver_at), view->own_id);
            store_little_endian(packet.subspan(tag_at), view->tag + ((flags & aim_flags::wrong_tag) != 0 ? 1U : 0U));
        }
        if ((flags & aim_flags::first_request) != 0) store_little_endian(packet.subspan(receiver_at), std::uint16_t{0});
        const mutable_bytes body = packet.subspan(header_size);
        if (view && (flags & aim_flags::relative) != 0) number_as_peer(id, *view, body);
        if ((flags & aim_flags::fit_length) != 0) fit_data_length(id, body);

        const bool from_stranger = (flags & aim_flags::from_stranger) != 0 || !view;
        const ip_endpoint from = from_stranger ? stranger : view->destination;
        const auto cipher = static_cast<cipher_type>((flags >> aim_flags::cipher_shift) & 3U);
        std::array<std::uint8_t, 4096> room;
        const const_bytes scrambled = vexa_udp::encode(cipher, framed, room);
        deliver({from, {scrambled.begin(), scrambled.end()}}, false);
    }

    /// The peer of `view`'s end, when the link has seen it too.
    const sender_view* peer_of(const sender_view& view) {
        ip_endpoint home = stranger;
        if (view.destination == node_a) home = node_b;
        if (view.destination == node_b) home = node_a;
        return find_view(home, view.peer_id, view.own_id, view.simplified);
    }

    /// Adds to the sequence fields what the peer of the end would put there, so that small numbers hit the window.
    void number_as_peer(std::uint8_t id, const sender_view& view, mutable_bytes body) {
        const sender_view none;
        const sender_view* seen = peer_of(view);
        const sender_view& peer = seen ? *seen : none;
        const auto add = [body](std::size_t at, std::uint32_t base) {
            if (body.size() >= at + 4)
                store_little_endian(body.subspan(at), load_little_endian<std::uint32_t>(body.subspan(at)) + base);
        };
        switch (static_cast<packet_id>(id)) {
        case packet_id::syn:
        case packet_id::s_syn:
        case packet_id::ex_s_syn:
            add(1, peer.next_sequence);
            add(5, view.next_sequence);
            return;
        case packet_id::data:
            add(0, peer.next_sequence);
            add(4, view.next_sequence);
            add(12, peer.next_packet_sequence);
            return;
        case packet_id::ack:
            add(0, peer.next_sequence);
            add(4, view.next_sequence);
            add(12, view.last_data_sequence);
            add(16, view.next_packet_sequence);
            return;
        case packet_id::s_data:
            add(0, peer.next_sequence);
            add(4, peer.next_packet_sequence);
            return;
        case packet_id::s_ack:
            add(0, peer.next_sequence);
            add(4, view.last_data_sequence);
            return;
        case packet_id::s_keepalive: add(0, peer.next_sequence); return;
        default: return;
        }
    }

    static void fit_data_length(std::uint8_t id, mutable_bytes body) {
        std::size_t length_at = 0;
        if (id == static_cast<std::uint8_t>(packet_id::data)) length_at = udt_cmd_data::overhead - header_size - 4;
        if (id == static_cast<std::uint8_t>(packet_id::s_data)) length_at = udt_cmd_s_data::overhead - header_size - 4;
        if (length_at == 0 || body.size() < length_at + 4) return;
        store_little_endian(body.subspan(length_at), static_cast<std::uint32_t>(body.size() - length_at - 4));
    }

    /// A datagram as the record gives it, channel number and all.
    void send_raw(input_reader& in) {
        const ip_endpoint from = addresses[in.byte() % addresses.size()];
        const std::size_t length = std::size_t{in.byte()} * 12U;
        const const_bytes given = in.take(length);
        deliver({from, {given.begin(), given.end()}}, false);
    }

    // --- The relay ---

    /// As the transfer layer's start does, with the limits that the input chooses: the drains allow for the slowest.
    void install_relayer(std::uint8_t finish) {
        static constexpr std::array<std::uint32_t, 4> count_limits{1, 2, 3, 8};
        static constexpr std::array<std::int32_t, 4> speed_limits{10240, 65536, 1 << 20, 10240};
        transfer_settings settings = transfer_settings::current();
        count_limit_ = count_limits[(finish >> 3U) & 3U];
        settings.relay_count_limit_1 = static_cast<std::int32_t>(count_limit_);
        settings.relay_speed_limit_1 = speed_limits[(finish >> 5U) & 3U];
        auto relayer = std::make_unique<udt_relayer>(settings);
        relayer_ = relayer.get();
        transfer_layer_registry::instance()->set_relayer(std::move(relayer));
    }

    void learn_port(std::uint16_t port) {
        if (port != 0 && known_ports_.size() < max_known_ports &&
            std::ranges::find(known_ports_, port) == known_ports_.end())
            known_ports_.push_back(port);
    }

    void learn_request(const udt_relay_request& request, ip_endpoint from) {
        learn_port(request.requestor_dummy_port);
        if (requests_.size() < max_relay_views)
            requests_.push_back({request.requestor_peer_id, request.requestor_dummy_port, from});
    }

    /// A signalling command in a datagram of channel 8080, when it is one of the relay's and decodes.
    template <class Command>
    static std::optional<Command> decoded_as(const_bytes datagram) {
        Command command;
        try {
            command.decode(datagram.subspan(channel_size));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return command;
    }

    static std::optional<command_id> relay_command_id(const_bytes datagram) {
        if (datagram.size() < channel_size + extra_cmd::header_size ||
            load_little_endian<udp_channel>(datagram) != udp_channel::transfer)
            return std::nullopt;
        const auto version = load_little_endian<std::uint16_t>(datagram.subspan(channel_size));
        if (version < extra_cmd::first_version || version > extra_cmd::last_version) return std::nullopt;
        return static_cast<command_id>(datagram[channel_size + 2]);
    }

    /// The relay's commands that the nodes send: requests show where requesters live, and the relayer's commands to a
    /// target the relayer's dummy port of each path.
    void observe_command(const_bytes datagram, ip_endpoint destination) {
        const auto id = relay_command_id(datagram);
        if (id == command_id::udt_relay_request) {
            const ip_endpoint from = destination == node_a ? node_b : node_a;
            if (const auto request = decoded_as<udt_relay_request>(datagram)) learn_request(*request, from);
        } else if (id == command_id::udt_relay_command) {
            if (const auto command = decoded_as<udt_relay_command>(datagram)) learn_relay(*command, destination);
        }
    }

    void learn_relay(const udt_relay_command& command, ip_endpoint target) {
        learn_port(command.relayer_dummy_port);
        for (auto& opened : connections_)
            if (opened->uses_port(command.requestor_dummy_port) && !opened->uses_port(command.relayer_dummy_port))
                opened->relay_ports.push_back(command.relayer_dummy_port);
        ip_endpoint requestor = stranger;
        for (const auto& request : requests_)
            if (request.requestor_peer_id == command.requestor_peer_id &&
                request.dummy_port == command.requestor_dummy_port)
                requestor = request.from;
        if (relays_.size() < max_relay_views)
            relays_.push_back({command.requestor_peer_id, command.requestor_dummy_port, command.relayer_dummy_port,
                               requestor, target});
    }

    void taint_ports(std::initializer_list<std::uint16_t> ports) {
        for (auto& opened : connections_)
            if (std::ranges::any_of(ports, [&](std::uint16_t port) { return opened->uses_port(port); }))
                opened->tainted = true;
    }

    /// The target's side gathers a requester's paths by the low 16 bits of the relay sequence.
    void taint_relay_seq(std::uint32_t relay_seq) {
        for (auto& opened : connections_)
            if (opened->relayed &&
                static_cast<std::uint16_t>(opened->relay_seq) == static_cast<std::uint16_t>(relay_seq))
                opened->tainted = true;
    }

    /// A relay command that no node sent: the relayed connections whose paths it names prove nothing more, nor do those
    /// whose target's side it could add a path to.
    void taint_by_command(const_bytes datagram) {
        switch (relay_command_id(datagram).value_or(command_id{})) {
        case command_id::udt_relay_request:
            if (const auto request = decoded_as<udt_relay_request>(datagram)) {
                taint_ports({request->requestor_dummy_port});
                taint_relay_seq(request->relay_seq);
            }
            return;
        case command_id::udt_relay_request_response:
            if (const auto answer = decoded_as<udt_relay_request_response>(datagram))
                taint_ports({answer->requestor_dummy_port});
            return;
        case command_id::udt_relay_command:
            if (const auto command = decoded_as<udt_relay_command>(datagram)) {
                taint_ports({command->requestor_dummy_port, command->relayer_dummy_port});
                taint_relay_seq(command->relay_seq);
            }
            return;
        case command_id::udt_relay_command_response:
            if (const auto response = decoded_as<udt_relay_command_response>(datagram))
                taint_ports({response->relayer_dummy_port});
            return;
        default: return;
        }
    }

    /// A dummy port that the link has seen, or, with the top bit, one of the record's own.
    std::uint16_t port_choice(input_reader& in) {
        const std::uint8_t choice = in.byte();
        if ((choice & 0x80U) != 0 || known_ports_.empty()) return static_cast<std::uint16_t>(choice * 257U);
        return known_ports_[choice % known_ports_.size()];
    }

    static std::string peer_name(std::uint8_t choice) { return std::string(peer_names[choice % peer_names.size()]); }

    /// The relay sequence of a relayed connection, or the record's own.
    std::uint32_t seq_choice(std::uint8_t choice) const {
        std::vector<std::uint32_t> seqs;
        for (const auto& opened : connections_)
            if (opened->relayed) seqs.push_back(opened->relay_seq);
        if ((choice & 0x80U) != 0 || seqs.empty()) return choice;
        return seqs[choice % seqs.size()];
    }

    void send_command(const extra_cmd& command, ip_endpoint from) {
        std::vector<std::uint8_t> framed(channel_size + command.size());
        store_little_endian(mutable_bytes(framed), udp_channel::transfer);
        try {
            framed.resize(channel_size + command.encode(mutable_bytes(framed).subspan(channel_size)));
        } catch (const std::exception&) {
            return;
        }
        deliver({from, std::move(framed)}, false);
    }

    /// A well-formed command of the relay, 50 to 56, from either node or the stranger, its fields chosen by the record.
    void relay_command(input_reader& in) {
        const std::uint8_t kind = in.byte();
        const ip_endpoint from = addresses[in.byte() % addresses.size()];
        const auto address = [&in] { return addresses[in.byte() % addresses.size()]; };
        switch (kind % 7) {
        case 0: {
            const std::uint32_t sequence = in.byte();
            return send_command(udt_relayer_query(sequence, peer_name(in.byte()), peer_name(in.byte())), from);
        }
        case 1: {
            udt_relayer_query_response answer;
            answer.sequence = in.byte();
            answer.result = in.byte() & 1U;
            for (std::uint8_t count = in.byte() % 4; count > 0; --count) {
                const std::string peer = peer_name(in.byte());
                const ip_endpoint at = address();
                answer.relayers.push_back({peer, at.ip.network_order(), at.port, 106});
            }
            return send_command(answer, from);
        }
        case 2: {
            udt_relay_request request;
            request.relay_seq = seq_choice(in.byte());
            request.requestor_dummy_port = port_choice(in);
            request.requestor_peer_id = peer_name(in.byte());
            request.remote_peer_id = peer_name(in.byte());
            const ip_endpoint target = address();
            request.remote_ip = target.ip.network_order();
            request.remote_port = target.port;
            const std::uint8_t details = in.byte();
            request.remote_capability = details & 3U;
            if ((details & 4U) != 0) request.remote_field_id = "1.2.300.4";
            learn_request(request, from);
            return send_command(request, from);
        }
        case 3: {
            const std::uint16_t port = port_choice(in);
            return send_command(udt_relay_request_response(port, in.byte()), from);
        }
        case 4: {
            udt_relay_command command;
            command.relay_seq = seq_choice(in.byte());
            command.requestor_peer_id = peer_name(in.byte());
            command.requestor_dummy_port = port_choice(in);
            command.relayer_peer_id = peer_name(in.byte());
            command.relayer_dummy_port = port_choice(in);
            return send_command(command, from);
        }
        case 5: {
            udt_relay_command_response response;
            const std::uint8_t result = in.byte();
            response.result = result < 128 ? 0 : result;
            response.relayer_dummy_port = port_choice(in);
            response.passive_peer_id = peer_name(in.byte());
            return send_command(response, from);
        }
        default: {
            udt_relay_data data;
            data.destination = peer_name(in.byte());
            const const_bytes payload = in.take(in.byte());
            data.payload.assign(payload.begin(), payload.end());
            return send_command(data, from);
        }
        }
    }

    /// A relayed connection from node A, over one to three paths through the relayer at B's address, to B or A.
    void open_relayed(std::uint8_t choice) {
        const auto relayed = std::ranges::count_if(connections_, [](const auto& opened) { return opened->relayed; });
        if (connections_.size() >= max_connections || static_cast<std::size_t>(relayed) >= max_relayed) return;
        auto& opened = *connections_.emplace_back(std::make_unique<connection>());
        opened.plan = {engine_kind::full, cipher_type::plain};
        opened.index = static_cast<std::uint8_t>(connections_.size() - 1);
        opened.relayed = true;
        opened.relay_seq = next_relay_seq_++;
        const ip_endpoint target = (choice & 1U) != 0 ? node_a : node_b;
        const std::size_t paths = 1 + (choice >> 1U) % 3;
        opened.a =
            endpoints_
                .emplace_back(std::make_unique<endpoint>(make_relayed_device(opened, target, paths), &opened, false))
                .get();
        opened.a->connect(target);
    }

    /// A packet through a relay that the link has seen, as its requester or its target would send it.
    void forward(input_reader& in) {
        const std::uint8_t choice = in.byte(), flags = in.byte(), id_choice = in.byte(), length = in.byte();
        std::vector<std::uint8_t> framed = aimed_frame(id_choice, length, (flags & aim_flags::last_version) != 0, in);
        if (relays_.empty()) return;
        const relay_view& relay = relays_[choice % relays_.size()];
        const mutable_bytes packet = mutable_bytes(framed).subspan(channel_size);
        const bool to_target = (flags & 1U) != 0;
        store_little_endian(packet.subspan(sender_at), to_target ? relay.requestor_dummy_port : std::uint16_t{0});
        store_little_endian(packet.subspan(receiver_at), to_target ? std::uint16_t{0} : relay.relayer_dummy_port);
        const std::uint32_t tag = peer_id_hash(to_target ? relay.requestor_peer_id : peer_name(flags >> 1U));
        store_little_endian(packet.subspan(tag_at), tag);
        if ((flags & aim_flags::fit_length) != 0)
            fit_data_length(framed[channel_size + id_at], packet.subspan(header_size));
        const ip_endpoint from = (flags & aim_flags::from_stranger) != 0 ? stranger
                                 : to_target                             ? relay.requestor
                                                                         : relay.target;
        deliver({from, std::move(framed)}, false);
    }

    // --- Time ---

    void pass_time(input_reader& in) {
        const std::uint8_t amount = in.byte(), flags = in.byte(), seed = in.byte();
        milliseconds span = amount * 4ms;
        if (amount >= 128) span = (amount - 127) * 250ms;
        if (amount >= 224) span = (amount - 223) * 5s;
        const bool traffic = (flags & 1U) != 0;
        draws losses(seed);
        const std::uint32_t loss = (flags & 2U) != 0 ? (flags >> 2U) : 0;
        const milliseconds end = std::min(clock_.uptime() + span, start_ + max_simulated_time);
        while (clock_.uptime() < end) step(end, traffic, &losses, loss);
    }

    /// To the next tick of either wheel or to `until`; with traffic, what was queued arrives first.
    void step(milliseconds until, bool traffic, draws* losses = nullptr, std::uint32_t loss = 0) {
        const milliseconds at = std::min({until, next_fast_, next_slow_});
        clock_.advance(at - clock_.uptime());
        if (traffic) deliver_queued(losses, loss);
        if (at == next_fast_) {
            udt_timer::tick(udt_timer::wheel::fast);
            next_fast_ += fast_interval();
        }
        if (at == next_slow_) {
            udt_timer::tick(udt_timer::wheel::slow);
            next_slow_ += slow_interval();
        }
        settle();
    }

    void settle() {
        while (loop_.poll()) {
        }
        check_relayer();
    }

    void check_relayer() const {
        if (!relayer_) return;
        if (relayer_->queued_count() > udt_relayer::max_queued) finding("the relayer holds more than 70 datagrams");
        if (relayer_->relay_count() > count_limit_) finding("the relay table outgrew its count limit");
        if (relayer_->forwarding_count() > 2 * std::size_t{count_limit_})
            finding("the forwarding table outgrew its relays");
    }

    // --- The ends ---

    void open(connection_plan plan) {
        if (connections_.size() >= max_connections) return;
        auto& opened = *connections_.emplace_back(std::make_unique<connection>());
        opened.plan = plan;
        opened.index = static_cast<std::uint8_t>(connections_.size() - 1);
        opened.a = endpoints_.emplace_back(std::make_unique<endpoint>(make_device(plan), &opened, false)).get();
        last_request_sender_.reset();
        opened.a->connect(node_b);
        opened.a_id = last_request_sender_;
        // Without its id a record could forge its packets unnoticed.
        if (!opened.a_id) opened.tainted = true;
    }

    /// The registry hands over an answering device once it has connected.
    void adopt(std::unique_ptr<asyn_tcp_device> device) {
        connection* owner = nullptr;
        if (context_ && context_->from == node_a && context_->packet)
            for (auto& opened : connections_)
                if (!opened->b && opened->a_id == context_->packet->sender) owner = opened.get();
        // A relayed request comes from the relayer, under the relayer's dummy port.
        if (!owner && context_ && context_->packet)
            for (auto& opened : connections_)
                if (!opened->b && opened->uses_port(context_->packet->sender)) owner = opened.get();
        endpoint* adopted = endpoints_.emplace_back(std::make_unique<endpoint>(std::move(device), owner, true)).get();
        if (owner) owner->b = adopted;
    }

    endpoint* pick_endpoint(std::uint8_t choice) const {
        return endpoints_.empty() ? nullptr : endpoints_[choice % endpoints_.size()].get();
    }

    void write_record(input_reader& in) {
        endpoint* end = pick_endpoint(in.byte());
        const std::uint32_t size = (in.byte() + 1U) * 64U;
        const std::uint8_t flags = in.byte();
        if (end) end->write(size, (flags & 1U) != 0, (flags & 2U) != 0);
    }

    void read_record(input_reader& in) {
        endpoint* end = pick_endpoint(in.byte());
        const std::uint32_t size = (in.byte() + 1U) * 64U;
        const bool keep = (in.byte() & 1U) != 0;
        if (end) end->read(size, keep);
    }

    // --- The drain ---

    static bool finished(const endpoint& from, const endpoint& to) {
        return !from.sending() && to.received() == from.sent();
    }

    /// Each end has ended, or both are live and have everything the other sent. The simplified engines let the time
    /// between resends grow to 1024 retransmission timeouts, so two live ends of theirs may wait longer than any
    /// drain: there only an end that outlives its peer counts.
    static bool settled(const connection& opened) {
        const endpoint& a = *opened.a;
        // A failed handshake carries nothing; an answering end that was never handed over leaves A to end alone.
        if (a.connect_result().value_or(0) != 0) return true;
        if (!opened.b) return a.ended();
        const endpoint& b = *opened.b;
        if (a.ended() || b.ended()) return a.ended() && b.ended();
        return opened.plan.kind != engine_kind::full || (finished(a, b) && finished(b, a));
    }

    void describe_unsettled() const {
        static constexpr std::array<const char*, 3> kinds{"full", "simplified", "ex_simplified"};
        for (const auto& opened : connections_) {
            if (opened->tainted || settled(*opened)) continue;
            std::fprintf(stderr, "connection %u (%s engine, scrambler %u) has not settled:\n", opened->index,
                         kinds[static_cast<std::size_t>(opened->plan.kind)],
                         static_cast<unsigned>(opened->plan.cipher));
            opened->a->describe("initiator");
            if (opened->b) opened->b->describe("answerer");
        }
    }

    bool all_settled() const {
        for (const auto& opened : connections_)
            if (!opened->tainted && !settled(*opened)) return false;
        return true;
    }

    /// A relay that the relayer's command to its target showed.
    struct relay_view {
        std::string requestor_peer_id;
        std::uint16_t requestor_dummy_port = 0, relayer_dummy_port = 0;
        ip_endpoint requestor, target;
    };
    /// Where a relay request came from.
    struct request_view {
        std::string requestor_peer_id;
        std::uint16_t dummy_port = 0;
        ip_endpoint from;
    };

    const bool relay_records_;
    udt_relayer* relayer_ = nullptr;
    std::uint32_t count_limit_ = 1;
    std::uint32_t next_relay_seq_ = 1000;
    std::vector<relay_view> relays_;
    std::vector<request_view> requests_;
    std::vector<std::uint16_t> known_ports_;
    test::manual_clock clock_;
    milliseconds start_ = clock_.uptime();
    milliseconds next_fast_, next_slow_;
    host::event_loop loop_;
    std::deque<datagram> queue_;
    std::vector<sender_view> views_;
    std::vector<std::unique_ptr<connection>> connections_;
    std::vector<std::unique_ptr<endpoint>> endpoints_;
    std::optional<std::uint16_t> last_request_sender_;
    std::optional<delivery_context> context_;
    std::uint64_t deliveries_ = 0;
};

/// Where the clock starts: the tick count far from, or just before, wrapping.
constexpr std::array<milliseconds, 4> clock_starts{1s, milliseconds(0xFFFFFFFFLL - 20000),
                                                   milliseconds(0x7FFFFFFFLL - 3000), milliseconds(0xFFFFFFFFLL - 400)};

} // namespace
} // namespace vantrel

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    vantrel::load_transfer_settings();
    vantrel::set_local_peer_id(std::string(vantrel::node_id));
    return 0;
}

// The first byte chooses the connections to open (a bit for each plan), whether their handshakes run first and whether
// the records of the relay are played; the second whether a drain ends the input, where the clock starts and the
// relayer's count and speed limits. Records follow.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    input_reader in({data, size});
    const std::uint8_t setup = in.byte(), finish = in.byte();
    constexpr std::uint8_t handshakes_first = 0x40, drain_at_end = 0x01;
    {
        world simulated(setup, finish, clock_starts[(finish >> 1U) & 3U]);
        if ((setup & handshakes_first) != 0) simulated.shake_hands();
        simulated.run(in);
        if ((finish & drain_at_end) != 0) simulated.drain();
    }
    return 0;
}
