#include "support/manual_clock.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/direct/udp_detector.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

constexpr std::chrono::milliseconds fast_tick{30};

/// Keeps what the shared port would have sent, as (port, probe sequence).
class probe_catcher final : public datagram_link {
public:
    int send_to(const_bytes datagram, ip_endpoint destination) override {
        udp_detect_cmd probe;
        probe.decode(datagram.subspan(udp_socket::channel_size));
        sent.emplace_back(destination.port, probe.sequence);
        return static_cast<int>(datagram.size());
    }

    std::vector<std::pair<std::uint16_t, std::uint32_t>> sent;
};

struct recording_listener final : udp_detector_listener {
    void on_udp_detect_result(std::int32_t result, std::int32_t round_trip_ms, std::uint32_t timeouts) override {
        results.push_back({result, round_trip_ms, static_cast<std::int32_t>(timeouts)});
    }
    std::vector<std::array<std::int32_t, 3>> results;
};

class detector : public testing::Test {
protected:
    detector() {
        load_transfer_settings();
        udt_timer::create_driven();
        replace_datagram_link(&link);
        create_udp_sender(std::make_unique<ignore_all>());
        udp_detector::instance().add_listener(listener);
    }
    ~detector() override {
        udp_detector::destroy();
        destroy_udp_sender();
        replace_datagram_link(nullptr);
        udt_timer::destroy();
    }

    /// Moves the clock in steps of the fast wheel, ticking it as the timer thread would.
    void advance(std::chrono::milliseconds span) {
        for (auto passed = 0ms; passed < span; passed += fast_tick) {
            clock.advance(fast_tick);
            udt_timer::tick(udt_timer::wheel::fast);
        }
    }

    static void answer(std::uint32_t sequence, ip_endpoint from = first_server) {
        udp_detect_cmd_resp response;
        response.ack_sequence = sequence;
        udp_detector::instance().handle(from, response);
    }

    static constexpr ip_endpoint first_server{{{127, 0, 0, 1}}, 1001};

    struct ignore_all final : iudp_data_handler {
        void on_datagram(ip_endpoint, udp_channel, const_bytes, cipher_type) override {}
    };

    test::manual_clock clock;
    probe_catcher link;
    recording_listener listener;
};

TEST_F(detector, goes_round_its_servers_every_3000_ms_and_gives_up_after_the_fourth) {
    udp_detector::instance().add_detect_server("127.0.0.1", 1001);
    udp_detector::instance().add_detect_server("127.0.0.1", 1002);
    udp_detector::instance().start();
    EXPECT_THAT(link.sent, ElementsAre(std::pair(1001, 0)));

    advance(3000ms);
    advance(3000ms);
    advance(3000ms);
    EXPECT_THAT(link.sent, ElementsAre(std::pair(1001, 0), std::pair(1002, 1), std::pair(1001, 2), std::pair(1002, 3)));
    EXPECT_TRUE(listener.results.empty());

    advance(2970ms);
    EXPECT_TRUE(listener.results.empty());
    advance(30ms);
    EXPECT_THAT(listener.results, ElementsAre(std::array{-1, -1, 4}));
    EXPECT_EQ(link.sent.size(), 4U);
}

TEST_F(detector, reports_the_round_trip_and_expiries_of_the_answered_probe_and_ignores_stale_answers) {
    udp_detector::instance().add_detect_server("127.0.0.1", 1001);
    udp_detector::instance().start();
    advance(6000ms);
    ASSERT_EQ(link.sent.size(), 3U);

    answer(1); // the second probe's
    answer(2, {{{127, 0, 0, 1}}, 1002});
    answer(2, {{{127, 0, 0, 9}}, 1001});
    EXPECT_TRUE(listener.results.empty());
    advance(300ms);
    answer(2);
    answer(2); // once only
    EXPECT_THAT(listener.results, ElementsAre(std::array{0, 300, 2}));

    advance(12000ms);
    EXPECT_EQ(link.sent.size(), 3U);
    EXPECT_EQ(listener.results.size(), 1U);
}

TEST_F(detector, still_hears_a_late_answer_to_the_last_probe) {
    udp_detector::instance().add_detect_server("127.0.0.1", 1001);
    udp_detector::instance().start();
    advance(12000ms);
    answer(3);
    EXPECT_THAT(listener.results, ElementsAre(std::array{-1, -1, 4}, std::array{0, 3000, 4}));
}

TEST_F(detector, sends_nothing_to_a_host_that_is_no_address_and_takes_its_probe_for_lost) {
    udp_detector::instance().add_detect_server("no.such.host", 1001);
    udp_detector::instance().add_detect_server("127.0.0.1", 1002);
    udp_detector::instance().start();
    EXPECT_TRUE(link.sent.empty());
    advance(3000ms);
    EXPECT_THAT(link.sent, ElementsAre(std::pair(1002, 1)));
}

TEST_F(detector, runs_once_until_a_fresh_detector_is_made) {
    udp_detector::instance().start(); // no server: nothing, and it may start again
    EXPECT_TRUE(link.sent.empty());

    udp_detector::instance().add_detect_server("127.0.0.1", 1001);
    udp_detector::instance().start();
    answer(0);
    udp_detector::instance().start();
    EXPECT_EQ(link.sent.size(), 1U);

    udp_detector::destroy();
    udp_detector::instance().add_detect_server("127.0.0.1", 1001);
    udp_detector::instance().start();
    EXPECT_EQ(link.sent.size(), 2U);
}

TEST_F(detector, holds_a_listener_once_and_refuses_to_remove_an_absent_one) {
    recording_listener other;
    EXPECT_EQ(udp_detector::instance().add_listener(listener), -1);
    EXPECT_EQ(udp_detector::instance().remove_listener(other), -1);
    EXPECT_EQ(udp_detector::instance().remove_listener(listener), 0);
    EXPECT_EQ(udp_detector::instance().remove_listener(listener), -1);
}

} // namespace
} // namespace vantrel
