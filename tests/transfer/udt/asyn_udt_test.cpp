#include "../channels/channel_link.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/udt/asyn_udt.h"
#include "transfer/udt/asyn_udt_socket.h"
#include "vantrel/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::uint32_t unit = udt_stream_core::unit;
constexpr seq32 peer_initial(9000);
using syn_flag = udt_cmd_syn::flag_kind;

/// A measured channel that the test plays: it logs what the engine asks of it, and reports what it is told to.
class scripted_channel final : public measurable_packet_channel {
public:
    explicit scripted_channel(bool passive) : passive_(passive) {}

    void open() override {
        ++opens;
        set_state(channel_state::opening);
    }
    void close() override { set_state(channel_state::closed); }
    void send_raw(const_bytes /*datagram*/) override {}
    void send_cmd(udt_cmd& packet) override {
        if (const auto* syn = dynamic_cast<const udt_cmd_syn*>(&packet)) syns.push_back(*syn);
        log.push_back("control " + std::to_string(static_cast<int>(packet.id)));
    }
    bool is_passive() const override { return passive_; }
    void send_measured(seq32 key, udt_cmd& /*packet*/, std::uint32_t value) override {
        log.push_back("data " + std::to_string(key.value) + " " + std::to_string(value));
    }
    std::uint32_t rto() const override { return 200; }
    std::uint32_t window() const override { return 1 << 20; }
    std::vector<seq32> check_lost() override { return std::exchange(lost_next, {}); }
    void report_loss(seq32 key) override { log.push_back("loss " + std::to_string(key.value)); }
    void report_acks(seq32 cumulative, std::span<const seq32> keys) override {
        log.push_back("acks " + std::to_string(cumulative.value) + " " + std::to_string(keys.size()));
        acked_keys.emplace_back(keys.begin(), keys.end());
    }

    void ready() {
        set_state(channel_state::open);
        event_handler()->on_ready(*this);
    }
    void fail(std::uint32_t code) {
        set_state(channel_state::failed);
        event_handler()->on_state_change(code, *this);
    }
    void deliver(const udt_cmd& packet) { event_handler()->on_packet(packet, *this); }
    bool sent(const std::string& entry) const { return std::ranges::find(log, entry) != log.end(); }

    int opens = 0;
    std::vector<udt_cmd_syn> syns;
    std::vector<std::string> log;
    std::vector<seq32> lost_next;
    std::vector<std::vector<seq32>> acked_keys; ///< of each report, in order

private:
    bool passive_;
};

struct engine_user final : asyn_udt_event_handler {
    void on_connect(std::uint32_t result, std::uint32_t rto) override { connects.emplace_back(result, rto); }
    void on_writable() override {}
    void on_readable() override {}
    void on_error(std::uint32_t code) override { errors.push_back(code); }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> connects;
    std::vector<std::uint32_t> errors;
};

class engine_over_channel : public channel_fixture {
public:
    void make(bool passive) {
        auto channel = std::make_unique<scripted_channel>(passive);
        channel_ = channel.get();
        engine_ = std::make_unique<asyn_udt>(std::move(channel));
        engine_->set_event_handler(&user_);
    }
    ~engine_over_channel() override {
        const std::scoped_lock hold(transfer_layer_lock());
        engine_.reset();
    }

    /// An active engine, established with a peer that offers `window`.
    void establish(std::uint32_t window = 327680) {
        make(false);
        engine_->open();
        channel_->ready();
        ASSERT_EQ(channel_->syns.size(), 1U);
        initial_ = channel_->syns[0].sequence;
        channel_->deliver(udt_cmd_syn(syn_flag::answer, peer_initial, initial_ + 1, window));
        ASSERT_EQ(engine_->state(), udt_state::established);
        peer_window_ = window;
    }

    /// Data key `n` (from 0) when every packet is full.
    seq32 key(std::uint32_t n) const { return initial_ + 1 + n * unit; }
    std::string data(std::uint32_t n, std::uint32_t resent) const {
        return "data " + std::to_string(key(n).value) + " " + std::to_string(resent);
    }

    /// With bit i of `arrived` for the data packet numbered `bitmap_base` + i.
    void ack(seq32 up_to, std::uint32_t bitmap_base = 1, const std::vector<bool>& arrived = {}) {
        udt_cmd_ack packet;
        packet.sequence = peer_initial + 1;
        packet.ack_sequence = up_to;
        packet.window_size = peer_window_;
        packet.ack_at_sequence = peer_initial + 1;
        packet.bitmap_base = bitmap_base;
        packet.bitmap.resize(static_cast<std::int32_t>(arrived.size()));
        for (std::uint32_t bit = 0; bit < arrived.size(); ++bit) packet.bitmap.set(bit, arrived[bit]);
        channel_->deliver(packet);
    }
    void peer_data(seq32 sequence, seq32 ack_sequence) {
        udt_cmd_data packet;
        packet.sequence = sequence;
        packet.ack_sequence = ack_sequence;
        packet.window_size = peer_window_;
        packet.packet_sequence = 1;
        static constexpr std::array<std::uint8_t, 10> payload{};
        packet.set_payload(payload);
        channel_->deliver(packet);
    }
    void write(std::uint32_t bytes) {
        const std::vector<std::uint8_t> content(bytes, 0x5a);
        ASSERT_EQ(engine_->write(content), static_cast<std::int32_t>(bytes));
    }

    const std::scoped_lock<critical_section> hold_{transfer_layer_lock()};
    engine_user user_;
    scripted_channel* channel_ = nullptr;
    std::unique_ptr<asyn_udt> engine_;
    seq32 initial_;
    std::uint32_t peer_window_ = 0;
};

TEST_F(engine_over_channel, opening_opens_the_channel_and_the_request_waits_for_it_to_be_ready) {
    make(false);
    engine_->open();
    EXPECT_EQ(channel_->opens, 1);
    run_for(10s);
    EXPECT_THAT(channel_->syns, IsEmpty());
    EXPECT_EQ(engine_->state(), udt_state::idle);

    channel_->ready();
    ASSERT_EQ(channel_->syns.size(), 1U);
    EXPECT_EQ(channel_->syns[0].flag, syn_flag::request);
    EXPECT_EQ(channel_->syns[0].window_size, 327680U);
    EXPECT_EQ(engine_->state(), udt_state::requesting);
    run_for(3050ms);
    EXPECT_EQ(channel_->syns.size(), 2U) << "repeated after 3000 ms";
}

TEST_F(engine_over_channel, a_passive_channel_waits_and_a_syn_of_any_flag_opens_the_answering_side) {
    for (const syn_flag flag : {syn_flag::request, syn_flag::answer, syn_flag::window_probe}) {
        SCOPED_TRACE(static_cast<int>(flag));
        make(true);
        engine_->open();
        channel_->ready();
        EXPECT_THAT(channel_->syns, IsEmpty());
        channel_->deliver(udt_cmd_syn(flag, peer_initial, seq32(), 65536));
        EXPECT_EQ(engine_->state(), udt_state::answering);
        ASSERT_EQ(channel_->syns.size(), 1U);
        EXPECT_EQ(channel_->syns[0].flag, syn_flag::answer);
        EXPECT_EQ(channel_->syns[0].ack_sequence, peer_initial + 1);
        engine_.reset();
    }
}

TEST_F(engine_over_channel, an_active_channel_ignores_a_syn_before_its_own_request) {
    make(false);
    engine_->open();
    channel_->deliver(udt_cmd_syn(syn_flag::request, peer_initial, seq32(), 65536));
    EXPECT_EQ(engine_->state(), udt_state::idle);
    EXPECT_THAT(channel_->log, IsEmpty()) << "neither an answer nor a reset";
}

TEST_F(engine_over_channel, a_channel_failure_ends_an_open_stream_with_its_code_and_leaves_it_idle) {
    for (const std::uint32_t code : {21370011U, 21370021U}) {
        SCOPED_TRACE(code);
        user_ = {};
        establish();
        write(3 * unit);
        channel_->fail(code);
        EXPECT_THAT(user_.errors, ElementsAre(code));
        EXPECT_EQ(engine_->state(), udt_state::idle);
        EXPECT_EQ(engine_->packets_in_flight(), 0U);
        const auto logged = channel_->log.size();
        run_for(30s);
        EXPECT_EQ(channel_->log.size(), logged) << "no timer of the stream runs on";
        engine_.reset();
    }
}

TEST_F(engine_over_channel, a_channel_failure_before_opening_fails_the_connect) {
    make(false);
    engine_->open();
    channel_->fail(21370021);
    EXPECT_THAT(user_.connects, ElementsAre(std::pair{21370021U, asyn_udt_event_handler::no_rto}));
    EXPECT_THAT(user_.errors, IsEmpty());
}

TEST_F(engine_over_channel, a_packet_reported_lost_beyond_the_send_window_is_resent_once_the_window_reaches_it) {
    establish();
    write(3 * unit);
    ASSERT_TRUE(channel_->sent(data(0, 0)));
    ack(key(1));
    ASSERT_TRUE(channel_->sent(data(2, 0))) << "the window grew to two packets";
    run_for(600ms); // past the congestion control's quiet time, so that a loss cuts the window

    channel_->lost_next = {key(1)};
    run_for(100ms);
    EXPECT_TRUE(channel_->sent(data(1, 1)));
    ack(key(1)); // nothing new: the window is taken again, cut to one packet
    ASSERT_EQ(engine_->send_window(), unit);

    channel_->lost_next = {key(2)};
    run_for(100ms);
    EXPECT_FALSE(channel_->sent(data(2, 1)));
    EXPECT_EQ(engine_->lost_waiting(), 1U);

    ack(key(2));
    run_for(100ms);
    EXPECT_TRUE(channel_->sent(data(2, 1)));
    EXPECT_EQ(engine_->lost_waiting(), 0U);
    EXPECT_EQ(std::ranges::count(channel_->log, data(2, 1)), 1);
}

TEST_F(engine_over_channel, a_fast_retransmission_reports_the_loss_to_the_channel_before_sending_again) {
    establish();
    write(unit);
    for (std::uint32_t i = 0; i < 3; ++i) peer_data(peer_initial + 1 + 10 * i, key(0));
    const auto loss = std::ranges::find(channel_->log, "loss " + std::to_string(key(0).value));
    ASSERT_NE(loss, channel_->log.end());
    ASSERT_NE(std::next(loss), channel_->log.end());
    EXPECT_EQ(*std::next(loss), data(0, 1));
}

// The key of a packet sent again on duplicates is not sent a third time by the next check, and a key that comes back
// for a packet already acknowledged is dropped.
TEST_F(engine_over_channel, a_fast_retransmission_takes_its_key_out_of_the_lost_set) {
    establish();
    write(3 * unit);
    ack(key(1));
    ASSERT_TRUE(channel_->sent(data(2, 0)));
    run_for(600ms);
    channel_->lost_next = {key(1)};
    run_for(100ms);
    ack(key(1)); // the window is cut to one packet
    ASSERT_EQ(engine_->send_window(), unit);

    channel_->lost_next = {key(0), key(2)};
    run_for(100ms);
    EXPECT_EQ(engine_->lost_waiting(), 1U) << "key 0 was acknowledged";
    ack(key(2));
    for (std::uint32_t i = 0; i < 3; ++i) peer_data(peer_initial + 1 + 10 * i, key(2));
    ASSERT_TRUE(channel_->sent(data(2, 1))) << "sent again on duplicates";
    EXPECT_EQ(engine_->lost_waiting(), 0U);
    run_for(300ms);
    EXPECT_EQ(std::ranges::count(channel_->log, data(2, 1)), 1);
    EXPECT_FALSE(channel_->sent(data(2, 2)));
}

TEST_F(engine_over_channel, acknowledgements_are_reported_to_the_channel_with_the_keys_of_the_bitmap) {
    establish();
    write(3 * unit);
    ack(key(1));
    EXPECT_TRUE(channel_->sent("acks " + std::to_string(key(1).value) + " 0"));
    peer_data(peer_initial + 1, key(1));
    EXPECT_EQ(std::ranges::count(channel_->log, "acks " + std::to_string(key(1).value) + " 0"), 2)
        << "a piggybacked acknowledgement too";

    ASSERT_TRUE(channel_->sent(data(2, 0)));
    ack(key(1), 2, {false, true}); // packet 3, the third one, arrived
    ASSERT_FALSE(channel_->acked_keys.empty());
    EXPECT_THAT(channel_->acked_keys.back(), ElementsAre(key(2)));
    EXPECT_EQ(engine_->packets_in_flight(), 1U);
}

// The data sent in a pass carries the acknowledgement that was waiting, so its timer goes; but the flag stays, and
// the next in-order packet that finds nothing to send back counts as the second of a pair.
TEST_F(engine_over_channel, a_sending_pass_cancels_the_delayed_acknowledgement_and_leaves_it_pending) {
    const auto acks = [&] { return std::ranges::count(channel_->log, "control 103"); };
    struct sequel {
        const char* name;
        bool second_packet;
        std::ptrdiff_t acks_at_once;
    };
    for (const sequel& next : {sequel{"nothing more arrives", false, 0}, sequel{"a second packet", true, 1}}) {
        SCOPED_TRACE(next.name);
        establish();
        const auto before = acks();
        peer_data(peer_initial + 1, key(0));
        ASSERT_EQ(acks(), before) << "a single in-order packet waits for company";
        write(unit);
        ASSERT_TRUE(channel_->sent(data(0, 0)));
        if (next.second_packet) peer_data(peer_initial + 11, key(1));
        EXPECT_EQ(acks(), before + next.acks_at_once);
        run_for(1s);
        EXPECT_EQ(acks(), before + next.acks_at_once) << "the timer is gone, and nothing waits for it";
        engine_.reset();
    }
}

TEST_F(engine_over_channel, a_zero_window_in_an_acknowledgement_arms_the_probe) {
    establish(unit);
    write(2 * unit);
    peer_window_ = 0;
    ack(key(1));
    const auto syns = channel_->syns.size();
    run_for(450ms);
    ASSERT_EQ(channel_->syns.size(), syns + 1);
    EXPECT_EQ(channel_->syns.back().flag, syn_flag::window_probe);
}

/// The device over an engine over the scripted channel.
class socket_over_channel : public engine_over_channel {
public:
    socket_over_channel() {
        auto channel = std::make_unique<scripted_channel>(false);
        channel_ = channel.get();
        socket_ = std::make_unique<asyn_udt_socket>(std::make_unique<asyn_udt>(std::move(channel)));
    }
    ~socket_over_channel() override { socket_.reset(); }

    std::unique_ptr<asyn_udt_socket> socket_;
};

TEST_F(socket_over_channel, connecting_opens_the_channel_and_completes_once_the_engine_is_established) {
    asyn_io_operation& connect = room_for(0);
    socket_->connect(connect, "10.1.2.3", 4567, 0);
    EXPECT_EQ(channel_->opens, 1);
    EXPECT_THAT(channel_->syns, IsEmpty());
    EXPECT_EQ(socket_->status(), -1);
    channel_->ready();
    ASSERT_EQ(channel_->syns.size(), 1U);
    channel_->deliver(udt_cmd_syn(syn_flag::answer, peer_initial, channel_->syns[0].sequence + 1, 65536));
    EXPECT_EQ(await(connect), io_result{});
    EXPECT_GE(socket_->status(), 30);
    EXPECT_EQ(socket_->get_remote_address(), (ip_endpoint{{{10, 1, 2, 3}}, 4567}));
    EXPECT_EQ(socket_->transport_kind(), stream_transport::reliable_udp);

    asyn_io_operation& again = room_for(0);
    socket_->connect(again, "10.1.2.3", 4567, 0);
    EXPECT_EQ(await(again).error, static_cast<std::uint32_t>(result_code::aborted));
}

TEST_F(socket_over_channel, a_path_failure_fails_the_pending_operations_with_its_code) {
    asyn_io_operation& connect = room_for(0);
    socket_->connect(connect, "10.1.2.3", 4567, 0);
    channel_->ready();
    channel_->deliver(udt_cmd_syn(syn_flag::answer, peer_initial, channel_->syns[0].sequence + 1, 65536));
    ASSERT_EQ(await(connect), io_result{});
    asyn_io_operation& read = room_for(100);
    socket_->recv(read);
    channel_->fail(21370021);
    EXPECT_EQ(await(read).error, 21370021U);
    asyn_io_operation& write = carrying("later");
    socket_->send(write);
    EXPECT_EQ(await(write).error, 21370021U) << "the error short-cut";
}

TEST_F(socket_over_channel, closing_aborts_what_is_pending_and_a_connect_after_it) {
    asyn_io_operation& connect = room_for(0);
    socket_->connect(connect, "10.1.2.3", 4567, 0);
    socket_->close();
    EXPECT_EQ(await(connect).error, static_cast<std::uint32_t>(result_code::aborted));
    EXPECT_EQ(socket_->engine(), nullptr);
    asyn_io_operation& again = room_for(0);
    socket_->connect(again, "10.1.2.3", 4567, 0);
    EXPECT_EQ(await(again).error, static_cast<std::uint32_t>(result_code::aborted));
}

TEST_F(socket_over_channel, a_passive_start_opens_the_channel_once) {
    socket_->start_passive();
    socket_->start_passive();
    EXPECT_EQ(channel_->opens, 1);
}

} // namespace
} // namespace vantrel::test
