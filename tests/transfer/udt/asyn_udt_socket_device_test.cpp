/*
 * Tests how a connection begins, survives and ends as seen from the device: repeated handshakes,
 * silence, a closed window, resets and an unreachable peer. Most tests connect a pair, attach a
 * stream_end to each device, block a node or stop reading, and run until an error code appears.
 * The codes tell the causes apart: 21370009 is an unanswered request, 21370011 silence, 21370012 a
 * window that stays closed and 21370013 a reset by the peer.
 */
#include "foundation/store/setting.h"
#include "platform/clock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "udt_link_fixture.h"

#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr std::uint8_t syn_id = 100;
constexpr std::uint8_t request = 0, answer = 1, window_probe = 2;
constexpr std::uint8_t reset_id = 101;

// A syn packet carries its kind in the first body byte, so requests, answers and window probes
// share one id and are told apart here.
std::size_t count_syns(const std::vector<std::pair<milliseconds, udt_packet_view>>& packets, std::uint8_t flag) {
    return static_cast<std::size_t>(std::ranges::count_if(
        packets, [flag](const auto& sent) { return sent.second.id == syn_id && sent.second.first_body_byte == flag; }));
}

class udt_device : public udt_link_fixture {
public:
    /// Connects a full-engine device of node A to the one that the registry makes for node B.
    std::unique_ptr<asyn_tcp_device> connected_pair() {
        auto device = make_device(engine_kind::full);
        connect(*device);
        EXPECT_TRUE(run_until([&] { return connect_result().has_value() && !accepted.empty(); }, 10s));
        EXPECT_EQ(connect_result(), io_result{});
        return device;
    }

    static std::size_t pending_devices() { return transfer_layer_registry::instance()->pending_passive_device_count(); }
};

TEST_F(udt_device, a_request_that_is_never_answered_is_sent_six_times_and_fails_after_18_seconds) {
    network.block(udp_network::node_b);
    auto device = make_device(engine_kind::full);
    const milliseconds began = clock.uptime();
    connect(*device);

    ASSERT_TRUE(run_until([&] { return connect_result().has_value(); }, 60s));
    EXPECT_EQ(connect_result()->error, 21370009U);
    EXPECT_EQ(count_syns(sent_to(udp_network::node_b), request), 6U);
    const milliseconds took = clock.uptime() - began;
    // Six sends over 18 s give about 3 s each. The lower bound allows 100 ms less per send: 18000
    // - 6 * 100 = 17400.
    EXPECT_GT(took, 17400ms);
    EXPECT_LE(took, 18000ms);
    EXPECT_EQ(dynamic_cast<asyn_udt_socket_device&>(*device).status(), -1);
}

TEST_F(udt_device, an_answer_that_is_never_acknowledged_is_sent_eleven_times_and_its_device_is_removed) {
    auto device = make_device(engine_kind::full);
    connect(*device);
    ASSERT_TRUE(run_until([&] { return pending_devices() == 1; }, 1s));
    // Blocked only once B has its pending device. Earlier, the request itself would be lost and
    // there would be nothing to answer; now only A's acknowledgements are lost, while the answers
    // still reach A.
    network.block(udp_network::node_b);
    const milliseconds began = clock.uptime();

    ASSERT_TRUE(run_until([&] { return pending_devices() == 0; }, 60s)) << "the failed device stays pending";
    EXPECT_EQ(count_syns(sent_to(udp_network::node_a), answer), 11U);
    const milliseconds took = clock.uptime() - began;
    // Eleven answers at 3 s each make 33 s, and the lower bound again allows 100 ms less for each:
    // 33000 - 11 * 100 = 31900.
    EXPECT_GT(took, 31900ms);
    EXPECT_LE(took, 33000ms);
    EXPECT_TRUE(accepted.empty());
    EXPECT_EQ(connect_result(), io_result{}) << "the side that opened got the first answer";
}

TEST_F(udt_device, a_peer_silent_for_180_seconds_ends_the_connection) {
    auto device = connected_pair();
    stream_end a(1, 2, 1000, 1), b(2, 1, 1000, 2);
    a.attach(*device);
    b.attach(*accepted.front());
    ASSERT_TRUE(run_until([&] { return a.received() == 1000 && b.received() == 1000; }, 5s));
    run_for(1s);
    // The second just run may have been quiet, so the last packet can be up to 1000 ms older than
    // this. That is why the lower bound below is 180000 - 1000.
    const std::uint32_t last_heard = platform::tick_count();
    network.block(udp_network::node_a);
    network.block(udp_network::node_b);

    ASSERT_TRUE(run_until([&] { return a.error() && b.error(); }, 200s));
    for (const stream_end* end : {&a, &b}) {
        EXPECT_EQ(end->error(), 21370011U);
        const milliseconds after(*end->error_tick() - last_heard);
        EXPECT_GE(after, 180000ms - 1000ms);
        EXPECT_LE(after, 180000ms + 1600ms);
    }
}

/// Streams allow 10 s of silence, as a node may be set up to; the default comes back afterwards.
struct ten_seconds_of_silence {
    ten_seconds_of_silence() { set(10000); }
    ~ten_seconds_of_silence() { set(180000); }
    static void set(std::int32_t limit) {
        setting::set_int("peer_download", "P2P_KEEP_ALIVE_RECV", limit);
        load_transfer_settings();
    }
};

// The order of the bases matters: the short limit is stored before the fixture is built, and the
// default returns only after the fixture is destroyed.
class udt_device_short_silence : ten_seconds_of_silence, public udt_device {};

// A keep-alive goes out after 15 s without sending and is never answered, so it cannot hold a stream that allows
// only 10 s of silence: each end asks once a third of it has passed, and the answers keep the idle stream.
TEST_F(udt_device_short_silence, an_idle_stream_outlives_a_silence_limit_shorter_than_the_keep_alive_interval) {
    auto device = connected_pair();
    stream_end a(1, 2, 0, 1), b(2, 1, 0, 2);
    a.attach(*device);
    b.attach(*accepted.front());
    run_for(60s);
    EXPECT_FALSE(a.error());
    EXPECT_FALSE(b.error());
    // A third of 10 s is about 3.3 s, so 60 s leave room for many more than five probes even if
    // some intervals are stretched.
    EXPECT_GE(count_syns(sent_to(udp_network::node_b), window_probe), 5U);

    stream_end late_sender(2, 1, 5000, 3);
    // The device is released by b before another end takes it over. Fresh data then shows that the
    // stream still works and has not merely failed to report an error.
    b.detach();
    late_sender.attach(*accepted.front(), false);
    ASSERT_TRUE(run_until([&] { return a.received() == 5000 || a.error(); }, 5s));
    EXPECT_EQ(a.received(), 5000U);
}

// Node B hears nothing more while its own packets still get through: it gives up after 10 s and says so, and node A
// fails at once instead of waiting out its own silence.
TEST_F(udt_device_short_silence, a_stream_given_up_for_silence_resets_the_peer) {
    auto device = connected_pair();
    stream_end a(1, 2, 0, 1), b(2, 1, 0, 2);
    a.attach(*device);
    b.attach(*accepted.front());
    run_for(1s);
    const std::uint32_t blocked = platform::tick_count();
    network.block(udp_network::node_b);

    ASSERT_TRUE(run_until([&] { return a.error().has_value(); }, 30s));
    // The two codes differ: B reports its own silence, while A reports the reset that B sent.
    EXPECT_EQ(b.error(), 21370011U);
    EXPECT_EQ(a.error(), 21370013U);
    EXPECT_LE(milliseconds(*a.error_tick() - blocked), 10000ms + 1600ms);
}

TEST_F(udt_device, a_window_closed_through_twenty_probes_ends_the_connection) {
    auto device = connected_pair();
    // 1 << 20 is 1048576 bytes, more than three times the 327680 that B can hold. B does not read,
    // so the window closes with data still waiting.
    stream_end a(1, 2, 1 << 20, 1), b(2, 1, 0, 2);
    a.attach(*device);
    b.attach(*accepted.front(), false);

    ASSERT_TRUE(run_until([&] { return a.error().has_value(); }, 60s));
    EXPECT_EQ(a.error(), 21370012U);
    // Only the sender gives up after the twentieth probe; B has no error at this point.
    EXPECT_EQ(count_syns(sent_to(udp_network::node_b), window_probe), 20U);
    EXPECT_GE(a.sent(), 327680U) << "the whole receive space was filled";
    EXPECT_FALSE(b.error());
}

TEST_F(udt_device, bytes_that_arrived_before_a_reset_are_read_before_the_reset_is_reported) {
    auto device = connected_pair();
    stream_end a(1, 2, 10000, 1), b(2, 1, 0, 2);
    a.attach(*device);
    b.attach(*accepted.front(), false);
    ASSERT_TRUE(run_until([&] { return a.sent_all(); }, 5s));
    // Gives the bytes time to reach B before the reset does, since the test is about the order in
    // which B reports them.
    run_for(1s);
    device->close();
    run_for(1s);
    ASSERT_EQ(std::ranges::count_if(sent_to(udp_network::node_b),
                                    [](const auto& sent) { return sent.second.id == reset_id; }),
              1);

    // The reset has already arrived, but reading still yields the 10000 buffered bytes first and
    // the error after them.
    b.start_reading();
    ASSERT_TRUE(run_until([&] { return b.error().has_value(); }, 1s));
    EXPECT_EQ(b.received(), 10000U);
    EXPECT_FALSE(b.corrupt());
    EXPECT_EQ(b.error(), 21370013U);
}

TEST_F(udt_device, after_a_failure_every_new_operation_completes_at_once_with_its_code) {
    auto device = connected_pair();
    accepted.front()->close();
    run_for(1s);
    stream_end a(1, 2, 100, 1);
    // The reset was received before anything was attached, so both the send and the receive start
    // on a failed device. Neither may stay pending, or its owner would wait for ever.
    a.attach(*device);
    run_until_idle();
    EXPECT_EQ(a.error(), 21370013U);
    EXPECT_FALSE(a.send_pending());
    EXPECT_FALSE(a.receive_pending());
}

TEST_F(udt_device, an_unreachable_peer_fails_the_connect_with_the_strategy_code_and_leaves_the_status) {
    struct unreachable final : udp_make_peer_reachable_strategy {
        // Reports from within start(), so the result is there as soon as connect() returns and the
        // test never has to run the clock. The strategy's code reaches the caller unchanged.
        void start() override { report_unreachable(21370007); }
        void stop() override {}
    };
    asyn_udt_socket_device device(std::make_unique<unreachable>(), cipher_type::plain);
    connect(device);
    EXPECT_EQ(connect_result(), (io_result{21370007, 0}));
    EXPECT_EQ(device.status(), -1);
    EXPECT_TRUE(sent_to(udp_network::node_b).empty());
}

TEST_F(udt_device, reports_its_addresses_and_kind) {
    auto device = connected_pair();
    EXPECT_EQ(device->get_remote_address(), udp_network::node_b);
    EXPECT_EQ(device->transport_kind(), stream_transport::reliable_udp);
    // The accepted side names the opening node, so each end reports the other's address and not
    // its own.
    EXPECT_EQ(accepted.front()->get_remote_address(), udp_network::node_a);
    EXPECT_GE(dynamic_cast<asyn_udt_socket_device&>(*device).status(), 30);
}

} // namespace
} // namespace vantrel::test
