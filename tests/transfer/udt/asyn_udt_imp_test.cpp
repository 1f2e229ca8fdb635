/*
 * Tests the full engine packet by packet: when it sends, holds back, acknowledges and repeats. The
 * fixture connects a device of node A to the one accepted on node B, and the tests then write
 * bytes, block a node or inject packets built by hand. Results are read from the packets decoded
 * on the way to a node and from the engine's own counters. Those packet lists keep growing, so
 * tests note a size first and look only at what came later.
 */
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/udt/asyn_udt_imp.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "udt_link_fixture.h"

#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr std::uint32_t unit = udt_stream_core::unit;

std::vector<std::uint32_t> lengths(const std::vector<udt_cmd_data>& packets) {
    std::vector<std::uint32_t> found;
    for (const udt_cmd_data& packet : packets) found.push_back(packet.data_len);
    return found;
}

/// A full engine of node A connected to the one that the registry made for node B.
class udt_engine : public udt_link_fixture {
public:
    // The two ends finish the handshake at different moments, so this waits for both the connect
    // result on A and the accepted device on B. Every test therefore starts with one entry in
    // accepted.
    udt_engine() {
        a_ = make_device(engine_kind::full);
        connect(*a_);
        EXPECT_TRUE(run_until([&] { return connect_result().has_value() && !accepted.empty(); }, 10s));
        EXPECT_EQ(connect_result(), io_result{});
    }

    /// Sends enough from A to B that A's congestion window holds several packets.
    void open_window(stream_end& sink) { open_window(a(), b(), sink); }
    // Sends 100 full packets through the connection, then lets it run for a second so that the
    // last acknowledgements come back. The sink stays attached and has already counted these
    // bytes, so later checks compare with warm_bytes plus their own. The warming end does not
    // read, which leaves the receiving side of from to a reader of the test.
    void open_window(asyn_tcp_device& from, asyn_tcp_device& to, stream_end& sink) {
        stream_end warm(1, 2, 100 * unit, 1);
        warm.attach(from, false);
        sink.attach(to);
        ASSERT_TRUE(run_until([&] { return sink.received() == 100 * unit; }, 10s));
        run_for(1s);
        warm_bytes = 100 * unit;
    }

    std::uint64_t warm_bytes = 0;

    static std::size_t pending_passive_devices() {
        return transfer_layer_registry::instance()->pending_passive_device_count();
    }

    asyn_tcp_device& a() { return *a_; }
    asyn_tcp_device& b() { return *accepted.front(); }
    // The cast is to a reference, so a device of another kind throws std::bad_cast here.
    static const asyn_udt_imp& engine_of(asyn_tcp_device& device) {
        return *dynamic_cast<asyn_udt_socket_device&>(device).engine();
    }

private:
    std::unique_ptr<asyn_tcp_device> a_;
};

TEST_F(udt_engine, a_write_of_3000_bytes_sends_two_full_packets_and_keeps_the_short_tail_for_the_next_pass) {
    stream_end sink(2, 1, 0, 2);
    open_window(sink);
    const std::size_t before = decoded_to<udt_cmd_data>(udp_network::node_b).size();

    write(a(), std::string(3000, 'x'));
    auto sent = decoded_to<udt_cmd_data>(udp_network::node_b);
    // Drops the warming packets, leaving those sent by this write.
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(lengths(sent), (std::vector<std::uint32_t>{unit, unit}));
    // The tail is shorter than a unit and waits while the two full packets are unacknowledged,
    // although the window has room for it.
    EXPECT_EQ(engine_of(a()).packets_queued(), 1U);

    ASSERT_TRUE(run_until([&] { return sink.received() == warm_bytes + 3000; }, 1s));
    sent = decoded_to<udt_cmd_data>(udp_network::node_b);
    EXPECT_EQ(sent.back().data_len, 3000 - 2 * unit);
    // The tail directly follows the second full packet in the byte stream, with neither a gap nor
    // an overlap.
    EXPECT_EQ(sent.back().sequence, sent[sent.size() - 2].sequence + unit);
}

TEST_F(udt_engine, two_packets_in_order_are_acknowledged_at_once_and_a_single_one_after_a_delay) {
    // The receiver's estimate comes from its handshake: a round trip long enough that its delay shows beyond the
    // fast wheel's ticks.
    network.set_conditions({.delay = 100ms});
    auto from = make_device(engine_kind::full);
    connect(*from);
    // The fixture's own pair is the first entry, so the new connection is complete at two and its
    // device is the last.
    ASSERT_TRUE(run_until([&] { return accepted.size() == 2; }, 10s));
    asyn_tcp_device& to = *accepted.back();
    stream_end sink(2, 1, 0, 2);
    open_window(*from, to, sink);
    const auto acks_to_a = [&] { return decoded_to<udt_cmd_ack>(udp_network::node_a).size(); };

    std::size_t before = acks_to_a();
    write(*from, std::string(2 * unit, 'x'));
    ASSERT_TRUE(run_until([&] { return sink.received() == warm_bytes + 2 * unit; }, 1s));
    EXPECT_EQ(acks_to_a(), before + 1) << "the second packet is acknowledged as it arrives";

    // Lets outstanding acknowledgements arrive, so that the next one counted can only belong to
    // the single byte.
    run_for(1s);
    before = acks_to_a();
    write(*from, "x");
    ASSERT_TRUE(run_until([&] { return sink.received() == warm_bytes + 2 * unit + 1; }, 1s));
    // The byte has been delivered, yet no acknowledgement has left. The wait measured below starts
    // at this moment.
    EXPECT_EQ(acks_to_a(), before);
    const milliseconds arrived = clock.uptime();
    ASSERT_TRUE(run_until([&] { return acks_to_a() > before; }, 1s));
    const milliseconds delayed = clock.uptime() - arrived;
    EXPECT_GT(delayed, 0ms);
    EXPECT_LE(delayed, 200ms);
}

// The peer's acknowledgement of the whole flight was lost, and it then sends again a packet that arrived long ago.
TEST_F(udt_engine, a_repeated_packet_that_acknowledges_the_flight_lets_the_queued_tail_leave) {
    stream_end sink(2, 1, 0, 2), reader(1, 2, 0, 1);
    open_window(sink);
    reader.attach(a());
    write(b(), "hello");
    ASSERT_TRUE(run_until([&] { return reader.received() == 5; }, 1s));
    run_for(1s);
    // The last data packet B sent to A, which A has already delivered. It is used below as a valid
    // packet whose payload is old.
    const udt_cmd_data repeated = decoded_to<udt_cmd_data>(udp_network::node_a).back();

    // Packets to a blocked node are lost but still show up in decoded_to(), so the flight can be
    // inspected while B acknowledges nothing.
    network.block(udp_network::node_b);
    write(a(), std::string(3000, 'x'));
    const auto flight = decoded_to<udt_cmd_data>(udp_network::node_b);
    ASSERT_EQ(flight.back().data_len, unit);
    ASSERT_EQ(engine_of(a()).packets_queued(), 1U);

    udt_cmd_data again = repeated;
    // An acknowledgement names the next byte expected, so the start of the last packet plus its
    // length covers the whole flight.
    again.ack_sequence = flight.back().sequence + flight.back().data_len;
    const std::string payload = "hello";
    again.set_payload(bytes_of(payload));
    inject(again, udp_network::node_b);

    // The payload is a duplicate, but the acknowledgement in the packet still has to count: it
    // clears both full packets, and the tail leaves at once as the only packet in flight.
    EXPECT_EQ(engine_of(a()).packets_queued(), 0U);
    EXPECT_EQ(engine_of(a()).packets_in_flight(), 1U);
    EXPECT_EQ(decoded_to<udt_cmd_data>(udp_network::node_b).back().data_len, 3000 - 2 * unit);
}

TEST_F(udt_engine, the_selective_acknowledgement_is_capped_to_what_fits_a_datagram) {
    run_for(1s);
    const asyn_udt_imp& receiver = engine_of(b());
    const auto acks_before = decoded_to<udt_cmd_ack>(udp_network::node_a).size();

    // A packet from far ahead, numbered as no honest peer would.
    udt_cmd_data far;
    far.sender_conn_id = engine_of(a()).key().own_id;
    far.receiver_conn_id = receiver.key().own_id;
    const std::string payload(100, 'z');
    far.set_payload(bytes_of(payload));
    // A bitmap reaching from the handshake's packets up to this number would need about two
    // billion bits, so the reply has to stop at max_bitmap_bits to fit a datagram.
    far.packet_sequence = 0x7FFFFFF0;
    const auto syns = decoded_to<udt_cmd_syn>(udp_network::node_b);
    ASSERT_FALSE(syns.empty());
    // The request takes one sequence number, so the first data byte is at its sequence + 1. Adding
    // 5000 leaves a gap that makes the packet out of order.
    far.sequence = syns.front().sequence + 1 + 5000;
    far.ack_sequence = decoded_to<udt_cmd_syn>(udp_network::node_a).front().sequence + 1;
    far.window_size = udt_stream_core::receive_space;
    // The second argument is the node the packet claims to come from, so this one is handled by B.
    inject(far, udp_network::node_a);

    const auto acks = decoded_to<udt_cmd_ack>(udp_network::node_a);
    ASSERT_EQ(acks.size(), acks_before + 1) << "the out-of-order packet is acknowledged at once";
    EXPECT_EQ(acks.back().bitmap.bit_count(), udt_stream_core::max_bitmap_bits);
    EXPECT_LE(acks.back().size(), udt_stream_core::datagram_size);
    EXPECT_FALSE(acks.back().bitmap.test(0));
}

TEST_F(udt_engine, holds_only_so_many_payloads_out_of_order_however_small_the_peer_cuts_them) {
    run_for(1s);
    const asyn_udt_imp& receiver = engine_of(b());
    udt_cmd_data tiny;
    tiny.sender_conn_id = engine_of(a()).key().own_id;
    tiny.receiver_conn_id = receiver.key().own_id;
    tiny.ack_sequence = decoded_to<udt_cmd_syn>(udp_network::node_a).front().sequence + 1;
    tiny.window_size = udt_stream_core::receive_space;
    const seq32 first = decoded_to<udt_cmd_syn>(udp_network::node_b).front().sequence + 1;
    const std::string payload(1, 'z');
    tiny.set_payload(bytes_of(payload));
    constexpr std::uint32_t sent = 2000;
    for (std::uint32_t i = 0; i < sent; ++i) {
        // The first byte lands at first + 2 and the second at first + 4, with first + 3 missing.
        // No two packets ever join, so each one held is a payload of its own.
        tiny.sequence = first + 2 * (i + 1); // one byte missing before each
        tiny.packet_sequence = i + 2;
        inject(tiny, udp_network::node_a);
    }

    const auto acks = decoded_to<udt_cmd_ack>(udp_network::node_a);
    ASSERT_FALSE(acks.empty());
    const xbitmap& held = acks.back().bitmap;
    std::size_t set = 0;
    // The set bits of the last acknowledgement are the packets the receiver kept out of the 2000
    // sent. The limit counts payloads, since 2000 single bytes hardly touch the space in bytes.
    for (std::uint32_t bit = 0; bit < held.bit_count(); ++bit) set += held.test(bit) ? 1U : 0U;
    EXPECT_EQ(set, udt_stream_core::max_held_payloads);
}

TEST_F(udt_engine, reading_from_a_closed_window_announces_the_new_window_at_once) {
    // The writer has ten units more than the receive space, and the reader does not read at first,
    // so the window is bound to close with data left over.
    stream_end writer(1, 2, udt_stream_core::receive_space + 10 * unit, 1), reader(2, 1, 0, 2);
    writer.attach(a());
    reader.attach(b(), false);
    ASSERT_TRUE(run_until([&] { return engine_of(b()).receive_window() == 0; }, 10s));
    run_for(1s);
    const std::size_t acks_before = decoded_to<udt_cmd_ack>(udp_network::node_a).size();

    reader.start_reading();
    run_until_idle();
    const auto acks = decoded_to<udt_cmd_ack>(udp_network::node_a);
    ASSERT_GT(acks.size(), acks_before);
    // The first acknowledgement after reading starts is the one that must carry the open window; a
    // later one would mean the sender was left waiting.
    EXPECT_GT(acks[acks_before].window_size, 0U);
    ASSERT_TRUE(run_until([&] { return reader.received() == writer.sent() && writer.sent_all(); }, 10s));
    EXPECT_FALSE(reader.corrupt());
}

TEST_F(udt_engine, a_repeated_request_while_answering_restarts_the_answer_interval) {
    // B's answers no longer reach the opening side, so B stays in the answering state and repeats
    // itself.
    network.block(udp_network::node_a);
    auto second = make_device(engine_kind::full);
    connect(*second);
    const auto answers = [&] {
        std::vector<milliseconds> times;
        for (const auto& [time, packet] : sent_to(udp_network::node_a))
            if (packet.id == 100 && packet.first_body_byte == 1) times.push_back(time);
        return times;
    };
    const std::size_t before = answers().size();
    ASSERT_TRUE(run_until([&] { return answers().size() == before + 1; }, 1s));
    network.block(udp_network::node_b); // the opening side's own repeats stay away
    const milliseconds first = answers().back();

    run_for(1500ms);
    const udt_cmd_syn request = decoded_to<udt_cmd_syn>(udp_network::node_b).back();
    ASSERT_EQ(request.flag, udt_cmd_syn::flag_kind::request);
    inject(request, udp_network::node_a);
    ASSERT_EQ(answers().size(), before + 2) << "a repeated request is answered at once";
    const milliseconds repeated = answers().back();

    ASSERT_TRUE(run_until([&] { return answers().size() == before + 3; }, 5s));
    // The repeated request came 1500 ms after the first answer, and the next answer more than 2800
    // ms after that, so over 4000 ms lie between the first and the last. An interval still running
    // from the first answer would have ended sooner.
    EXPECT_GT(answers().back() - repeated, 2800ms);
    EXPECT_GT(answers().back() - first, 4000ms) << "the interval started again";
}

TEST_F(udt_engine, an_acknowledgement_that_does_not_acknowledge_the_answer_leaves_the_answering_side_waiting) {
    network.block(udp_network::node_a);
    auto second = make_device(engine_kind::full);
    connect(*second);
    ASSERT_TRUE(run_until([&] { return pending_passive_devices() == 1; }, 1s));
    const udt_cmd_syn answer = decoded_to<udt_cmd_syn>(udp_network::node_a).back();
    const udt_cmd_syn request = decoded_to<udt_cmd_syn>(udp_network::node_b).back();

    udt_cmd_ack wrong;
    // Sender and receiver are swapped against the answer, because this packet travels back to the
    // side that sent it.
    wrong.sender_conn_id = answer.receiver_conn_id;
    wrong.receiver_conn_id = answer.sender_conn_id;
    wrong.sequence = request.sequence + 1;
    // The answer takes one sequence number, so + 1 acknowledges it and + 2 names a byte that B
    // never sent. The device has to stay pending, without failing, so that the correct value can
    // still establish it.
    wrong.ack_sequence = answer.sequence + 2;
    wrong.window_size = udt_stream_core::receive_space;
    inject(wrong, udp_network::node_a);
    EXPECT_EQ(pending_passive_devices(), 1U);
    EXPECT_EQ(accepted.size(), 1U);

    wrong.ack_sequence = answer.sequence + 1;
    inject(wrong, udp_network::node_a);
    EXPECT_EQ(pending_passive_devices(), 0U);
    EXPECT_EQ(accepted.size(), 2U) << "the right one establishes it";
}

} // namespace
} // namespace vantrel::test
