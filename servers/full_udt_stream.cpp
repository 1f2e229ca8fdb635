#include "servers/full_udt_stream.h"

#include "platform/clock.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/udt/asyn_udt_event_handler.h"
#include "transfer/udt/udt_stream_core.h"

#include <asio/post.hpp>

#include <mutex>

namespace vantrel::servers {
namespace {

using namespace std::chrono_literals;

/// How often a closed stream looks whether the peer has everything.
constexpr auto drain_check_interval = 100ms;
/// As long as a closed stream waits for that.
constexpr std::uint32_t drain_limit_ms = 30000;

/// This side answers, so its packets carry 0 as their sender's id, as the node's engine expects.
constexpr std::uint16_t own_conn_id = 0;

std::unique_lock<critical_section> hold_lock() {
    return std::unique_lock(transfer_layer_lock());
}

} // namespace

// The path is a base before the core, so it exists when the core is given it.
class full_udt_stream::engine final : private udt_stream_path, public udt_stream_core, private asyn_udt_event_handler {
public:
    explicit engine(full_udt_stream& owner) : udt_stream_core(static_cast<udt_stream_path&>(*this)), owner_(owner) {
        set_event_handler(this);
    }
    /// Under the transfer-layer lock, so that no timer of its is under way on the timer thread.
    ~engine() {
        const auto held = hold_lock();
        set_event_handler(nullptr);
        close_stream();
        udt_timer::kill_timers(*this);
    }
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    using udt_stream_core::close_stream;
    using udt_stream_core::open_passive;

private:
    void send_control(udt_cmd& packet) override { owner_.send_control(packet); }
    void send_data(udt_send_buff_item& item, udt_cmd_data& fields) override { owner_.send_data(item, fields); }
    bool is_lost(const udt_send_buff_item& item, std::chrono::milliseconds rto) override {
        return std::chrono::milliseconds(platform::tick_count() - item.last_send_tick) > 2 * rto + loss_margin;
    }

    void on_connect(std::uint32_t result, std::uint32_t /*rto*/) override { owner_.on_connect(result); }
    void on_writable() override { owner_.on_writable(); }
    void on_readable() override { owner_.on_readable(); }
    void on_error(std::uint32_t /*code*/) override { owner_.on_error(); }

    full_udt_stream& owner_;
};

full_udt_stream::full_udt_stream(reliable_udp_port& port, asio::ip::udp::endpoint peer, std::uint16_t peer_conn_id,
                                 cipher_type cipher, std::uint32_t tag)
    : udp_stream(port),
      peer_(std::move(peer)),
      peer_conn_id_(peer_conn_id),
      cipher_(cipher),
      tag_(tag),
      drain_timer_(port.context()),
      engine_(std::make_unique<engine>(*this)) {}

full_udt_stream::~full_udt_stream() = default;

peer_endpoint full_udt_stream::peer() const {
    return {peer_.address().to_v4(), peer_.port(), stream_kind::reliable_udp};
}

void full_udt_stream::on_packet(const_bytes packet) {
    if (finished_) return;
    const auto held = hold_lock();
    try {
        switch (static_cast<packet_id>(packet[2])) {
        case packet_id::syn: {
            udt_cmd_syn syn;
            syn.decode(packet);
            if (engine_->state() == udt_state::idle) {
                if (syn.flag == udt_cmd_syn::flag_kind::request)
                    engine_->open_passive(transfer_layer_registry::next_initial_sequence(), syn);
                return;
            }
            return engine_->on_syn(syn);
        }
        case packet_id::reset: return engine_->on_reset();
        case packet_id::data: {
            udt_cmd_data data;
            data.decode(packet);
            return engine_->on_data(data);
        }
        case packet_id::ack: {
            udt_cmd_ack ack;
            ack.decode(packet);
            return engine_->on_ack(ack);
        }
        case packet_id::keepalive: return engine_->on_keepalive();
        default: return;
        }
    } catch (const codec_error&) {
        return; // a packet that breaks off is dropped; the peer sends it again if it matters
    }
}

// The path.

void full_udt_stream::send_control(udt_cmd& packet) {
    packet.sender_conn_id = own_conn_id;
    packet.receiver_conn_id = peer_conn_id_;
    port_.send_packet(peer_, packet, cipher_, tag_);
}

void full_udt_stream::send_data(udt_send_buff_item& item, udt_cmd_data& fields) {
    fields.sender_conn_id = own_conn_id;
    fields.receiver_conn_id = peer_conn_id_;
    fields.encode(item.header(), tag_);
    port_.send_encoded(peer_, item.datagram(), cipher_);
}

// The core's reports.

template <class Action>
void full_udt_stream::on_server_thread(Action action) {
    asio::post(port_.context(), [weak = weak_from_this(), action] {
        if (const auto self = weak.lock()) action(*self);
    });
}

void full_udt_stream::on_connect(std::uint32_t result) {
    on_server_thread([result](full_udt_stream& self) {
        if (self.finished_) return;
        if (result == 0) return self.port_.opened(self);
        self.finish();
    });
}

void full_udt_stream::on_writable() {
    on_server_thread([](full_udt_stream& self) { self.try_write(); });
}

void full_udt_stream::on_readable() {
    on_server_thread([](full_udt_stream& self) { self.try_read(); });
}

void full_udt_stream::on_error() {
    on_server_thread([](full_udt_stream& self) { self.ended(); });
}

// The connection's side.

void full_udt_stream::read_some(mutable_bytes into, read_done done) {
    if (owner_closed_) return;
    read_into_ = into;
    read_done_ = std::move(done);
    try_read();
}

void full_udt_stream::try_read() {
    if (!read_done_) return;
    std::int32_t count = -1;
    {
        const auto held = hold_lock();
        if (engine_->state() == udt_state::established || peer_ended_) count = engine_->read(read_into_);
    }
    if (count <= 0 && !peer_ended_) return;
    const std::size_t copied = count > 0 ? static_cast<std::size_t>(count) : 0;
    asio::post(port_.context(), [weak = weak_from_this(), done = std::exchange(read_done_, {}), copied] {
        const auto self = weak.lock();
        if (self && !self->owner_closed_) done(copied);
    });
}

void full_udt_stream::write(const_bytes bytes, write_done done) {
    if (owner_closed_) return;
    write_rest_ = bytes;
    write_done_ = std::move(done);
    try_write();
}

void full_udt_stream::try_write() {
    if (!write_done_) return;
    bool failed = peer_ended_;
    {
        const auto held = hold_lock();
        if (engine_->state() != udt_state::established) failed = true;
        while (!failed && !write_rest_.empty()) {
            const std::int32_t taken = engine_->write(write_rest_);
            if (taken <= 0) break;
            write_rest_ = write_rest_.subspan(static_cast<std::size_t>(taken));
        }
    }
    if (!failed && !write_rest_.empty()) return;
    asio::post(port_.context(), [weak = weak_from_this(), done = std::exchange(write_done_, {}), taken = !failed] {
        const auto self = weak.lock();
        if (self && !self->owner_closed_) done(taken);
    });
}

// The end.

// The core has stopped already, and keeps what arrived for the reader, which reads it first and then the end.
void full_udt_stream::ended() {
    if (std::exchange(finished_, true)) return;
    peer_ended_ = true;
    drain_timer_.cancel();
    try_read();
    try_write();
    port_.gone(*this);
}

void full_udt_stream::close() {
    if (std::exchange(owner_closed_, true)) return;
    read_done_ = {};
    write_done_ = {};
    drain_started_ = platform::tick_count();
    check_drained();
}

void full_udt_stream::check_drained() {
    bool waiting = false;
    {
        const auto held = hold_lock();
        waiting = engine_->state() == udt_state::established &&
                  (engine_->packets_in_flight() > 0 || engine_->packets_queued() > 0);
    }
    if (!waiting || platform::tick_count() - drain_started_ >= drain_limit_ms) return finish();
    drain_timer_.expires_after(drain_check_interval);
    drain_timer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        const auto self = weak.lock();
        if (!error && self && !self->finished_) self->check_drained();
    });
}

void full_udt_stream::finish() {
    if (std::exchange(finished_, true)) return;
    drain_timer_.cancel();
    {
        const auto held = hold_lock();
        engine_->close_stream();
    }
    if (!owner_closed_) {
        peer_ended_ = true;
        try_read();
        try_write();
    }
    port_.gone(*this);
}

} // namespace vantrel::servers
