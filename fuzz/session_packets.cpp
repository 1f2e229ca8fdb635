// Sequences of records against the overlay's session protocol on channel 80: datagrams from the peer or a stranger,
// raw or aimed at the sockets, requests and sequence numbers that the manager has used, replays of what it sent,
// and the owners' own calls (connect, send, receive, close, delete, some of them from inside a sink), with the
// hand-set clock moved between them.
//
// Besides the sanitizers' findings, a payload must reach a socket at most once, and only from its peer.
#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/framework_holder.h"
#include "foundation/base/little_endian.h"
#include "host/framework/event_loop.h"
#include "input_reader.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/session/session_manager.h"
#include "platform/clock.h"
#include "support/loop_stepping.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr ip_endpoint peer{{{10, 0, 0, 2}}, 5602};
constexpr ip_endpoint stranger{{{10, 0, 0, 3}}, 5603};
constexpr std::array<ip_endpoint, 2> addresses{peer, stranger};

constexpr std::size_t max_records = 300;
constexpr std::size_t max_sockets = 12;
constexpr std::size_t max_kept_sends = 64;
/// Begins the payloads that the input aims at sockets, followed by the header's a and c; no other payload has it.
constexpr std::uint32_t tag_marker = 0x21474154;
constexpr std::size_t tag_size = 12;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "session_packets: %s\n", what);
    std::abort();
}

using fuzz::input_reader;

using tag_counts = std::map<std::pair<std::uint32_t, std::uint32_t>, int>;

/// How often the input sent each tagged payload, and how often one reached a socket; emptied for each input.
tag_counts& injected_tags() {
    static tag_counts counts;
    return counts;
}
tag_counts& delivered_tags() {
    static tag_counts counts;
    return counts;
}

/// One socket with its owner: a standing sink, and the operations of a host.
struct owned_socket final : asyn_io_handler, syn_io_handler {
    explicit owned_socket(std::unique_ptr<P2pNetworkSocket> made)
        : socket(std::move(made)), receive_op(create_operation()), send_op(create_operation(8)) {
        socket->set_handler(this);
    }

    void on_failed(P2pNetworkSocket& /*socket*/) override { failed = true; }
    void on_sent(P2pNetworkSocket& /*socket*/) override {}
    void on_connected(P2pNetworkSocket& /*socket*/) override {}
    void on_complete(asyn_io_operation& operation) override {
        if (&operation != receive_op || !operation.get_result().ok() || operation.get_result().bytes == 0) return;
        const const_bytes window = operation.window();
        if (window.size() < tag_size || load_little_endian<std::uint32_t>(window) != tag_marker) return;
        const auto a = load_little_endian<std::uint32_t>(window.subspan(4));
        const auto c = load_little_endian<std::uint32_t>(window.subspan(8));
        // Queued while the socket was still dialling, a payload names the id that the socket then had for its peer.
        if (a != socket->remote_id() && a != P2pNetworkSocket::unconnected_id)
            finding("a payload from another socket was delivered");
        if (++delivered_tags()[{a, c}] > injected_tags()[{a, c}])
            finding("a payload was delivered more often than sent");
    }

    std::unique_ptr<P2pNetworkSocket> socket;
    asyn_io_operation* receive_op;
    asyn_io_operation* send_op;
    bool failed = false;
};

class world final : datagram_link, incoming_session_handler {
public:
    world() : clock_(10s), loop_([this] { return clock_.uptime(); }) {
        injected_tags().clear();
        delivered_tags().clear();
        set_async_framework(loop_.framework());
        replace_datagram_link(this);
        SessionManager& manager = SessionManager::Instance(SessionManager::receiver_thread::not_owned);
        manager.Start();
        manager.set_incoming_handler(this);
    }
    world(const world&) = delete;
    world& operator=(const world&) = delete;
    ~world() {
        sockets_.clear();
        SessionManager::Destroy();
        UniqIDGenerator::destroy();
        settle();
        replace_datagram_link(nullptr);
        release_async_framework();
    }

    void run(input_reader& in) {
        for (std::size_t i = 0; i < max_records && !in.empty(); ++i) record(in);
        advance(std::chrono::seconds(in.byte()));
    }

private:
    int send_to(const_bytes datagram, ip_endpoint destination) override {
        if (datagram.size() < udp_socket::channel_size) finding("a datagram without its channel");
        if (sent_.size() == max_kept_sends) sent_.pop_front();
        sent_.push_back({{datagram.begin() + udp_socket::channel_size, datagram.end()}, destination});
        return static_cast<int>(datagram.size());
    }

    void Adopt(std::unique_ptr<P2pNetworkSocket> socket) override {
        if (socket->remote() != peer && socket->remote() != stranger) finding("accepted from nowhere");
        keep(std::move(socket));
    }

    void keep(std::unique_ptr<P2pNetworkSocket> socket) {
        if (sockets_.size() == max_sockets) sockets_.erase(sockets_.begin());
        sockets_.push_back(std::make_unique<owned_socket>(std::move(socket)));
    }

    void settle() { test::run_until_idle(loop_); }

    void advance(std::chrono::milliseconds span) { test::advance(loop_, clock_, span); }

    owned_socket* pick(std::uint8_t choice) {
        return sockets_.empty() ? nullptr : sockets_[choice % sockets_.size()].get();
    }

    /// An id that the input chooses among those in play, or any.
    std::uint32_t local_id(input_reader& in) {
        const std::uint8_t choice = in.byte();
        if (choice < 32) return 0;
        if (owned_socket* owned = pick(choice); owned && choice < 200) return owned->socket->local_id();
        return in.u32();
    }
    std::uint32_t remote_id(input_reader& in) {
        const std::uint8_t choice = in.byte();
        if (choice < 32) return 0;
        if (owned_socket* owned = pick(choice); owned && choice < 200) return owned->socket->remote_id();
        return in.u32();
    }
    std::uint32_t sequence(input_reader& in) {
        const std::uint8_t choice = in.byte();
        if (choice < 32) return 0;
        if (!sent_.empty() && choice < 200) {
            const auto packet = read_session_packet(sent_[choice % sent_.size()].bytes);
            if (packet) return packet->header.c;
        }
        return in.u32();
    }

    void deliver(const_bytes body, ip_endpoint from, bool stale = false) {
        std::vector<std::uint8_t> datagram(udp_socket::channel_size + body.size());
        store_little_endian(mutable_bytes(datagram), udp_channel::overlay);
        copy_bytes(mutable_bytes(datagram).subspan(udp_socket::channel_size), body);
        deliver_datagram(datagram, from);
        if (stale) clock_.advance(5s);
        settle();
    }

    void record(input_reader& in) {
        const std::uint8_t kind = in.byte();
        const ip_endpoint from = addresses[(kind >> 4) & 1];
        const bool flag = (kind & 0x20) != 0, other_flag = (kind & 0x40) != 0;
        switch (kind % 8) {
        case 0: return deliver_raw(in, from);
        case 1: return deliver_aimed(in, from, flag);
        case 2:
            if (!sent_.empty()) deliver(sent_[in.byte() % sent_.size()].bytes, from);
            return;
        case 3: return dial(from, flag, other_flag);
        case 4: return send(in, flag);
        case 5:
            if (owned_socket* owned = pick(in.byte())) owned->socket->receive(owned->receive_op);
            return settle();
        case 6: return close_or_delete(in.byte());
        default: return advance(std::chrono::milliseconds(std::uint32_t{in.byte()} * 50));
        }
    }

    /// Bytes as they come, except that they never pass for a tagged payload.
    void deliver_raw(input_reader& in, ip_endpoint from) {
        const const_bytes raw = in.take(in.byte() % 48);
        std::vector<std::uint8_t> body(raw.begin(), raw.end());
        if (body.size() >= session_header::wire_size + 4 &&
            load_little_endian<std::uint32_t>(const_bytes(body).subspan(session_header::wire_size)) == tag_marker)
            body[session_header::wire_size] ^= 1;
        deliver(body, from);
    }

    /// A header of ids in play, with a tagged payload or none; `stale` lets it wait in the queue for too long.
    void deliver_aimed(input_reader& in, ip_endpoint from, bool stale) {
        const session_header header{remote_id(in), local_id(in), sequence(in)};
        std::vector<std::uint8_t> body(session_header::wire_size);
        write_session_header(body, header);
        if (const std::uint8_t payload = in.byte(); payload % 4 != 0) {
            body.resize(body.size() + tag_size);
            const mutable_bytes tag = mutable_bytes(body).last(tag_size);
            store_little_endian(tag, tag_marker);
            store_little_endian(tag.subspan(4), header.a);
            store_little_endian(tag.subspan(8), header.c);
            ++injected_tags()[{header.a, header.c}];
            const const_bytes rest = in.take(payload % 16);
            body.insert(body.end(), rest.begin(), rest.end());
        }
        deliver(body, from, stale);
    }

    /// The connect may complete the socket's receive operation, and may leave the sink out.
    void dial(ip_endpoint to, bool with_operation, bool with_sink) {
        keep(std::make_unique<P2pNetworkSocket>(to));
        owned_socket& owned = *sockets_.back();
        owned.socket->connect(with_operation ? owned.receive_op : nullptr, with_sink ? &owned : nullptr);
        settle();
    }

    /// Up to beyond what a datagram holds.
    void send(input_reader& in, bool with_sink) {
        owned_socket* owned = pick(in.byte());
        if (!owned) return;
        const std::uint32_t size = (std::uint32_t{in.byte()} << 3U) % 1600;
        owned->send_op->alloc_buffer(size);
        std::ranges::fill(owned->send_op->buffer(), std::uint8_t{0});
        owned->send_op->set_data_range(0, size);
        owned->socket->send(owned->send_op, with_sink ? owned : nullptr);
        settle();
    }

    void close_or_delete(std::uint8_t choice) {
        if (sockets_.empty()) return;
        const auto at = sockets_.begin() + static_cast<std::ptrdiff_t>(choice % sockets_.size());
        if ((choice & 0x80) != 0)
            sockets_.erase(at);
        else
            (*at)->socket->close();
        settle();
    }

    test::manual_clock clock_;
    host::event_loop loop_;
    struct sent_datagram {
        std::vector<std::uint8_t> bytes;
        ip_endpoint destination;
    };
    std::deque<sent_datagram> sent_;
    std::vector<std::unique_ptr<owned_socket>> sockets_;
};

} // namespace
} // namespace vantrel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantrel::input_reader in({data, size});
    {
        vantrel::world simulated;
        simulated.run(in);
    }
    return 0;
}
