// The engines on the threads they run on in the component: the timer thread ticks the wheels, a receiver thread
// hands over the link's datagrams, and the framework's thread issues and completes operations. Traffic flows both
// ways while connections are closed under it.
#include "foundation/store/setting.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udt_timer.h"
#include "udt_link_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

class threads_fixture : public adapter_fixture {
public:
    threads_fixture() {
        // A close is abortive, and a lost reset leaves the peer waiting for the silence to end the connection:
        // here after seconds, not minutes, while keep-alives hold the idle connections that are sound.
        setting::set_int("peer_download", "P2P_KEEP_ALIVE_RECV", 6000);
        setting::set_int("peer_download", "P2P_KEEP_ALIVE_SEND", 1000);
        load_transfer_settings();
        set_local_peer_id(std::string(udt_link_fixture::peer_id));
        transfer_layer_registry::create();
        create_udp_sender(std::make_unique<udp_data_handler_imp>());
        transfer_layer_registry::instance()->set_connected_device_taker(
            [this](std::unique_ptr<asyn_tcp_device> device) {
                const std::scoped_lock hold(accepted_guard_);
                arrived_.push_back(std::move(device));
            });
        udt_timer::create();
        // The hand-set clock follows real time here, moved by a thread of its own.
        clock_thread_ = std::jthread([this](const std::stop_token& stop) {
            auto last = std::chrono::steady_clock::now();
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
                const auto now = std::chrono::steady_clock::now();
                clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
                last += std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
            }
        });
        receiver_thread_ = std::jthread([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                network.deliver_due();
                std::this_thread::sleep_for(200us);
            }
        });
    }

    ~threads_fixture() override {
        receiver_thread_ = {};
        udt_timer::destroy();
        clock_thread_ = {};
        for (auto& device : accepted)
            if (device) device->close();
        accepted.clear();
        {
            const std::scoped_lock hold(accepted_guard_);
            arrived_.clear();
        }
        destroy_udp_sender();
        transfer_layer_registry::destroy();
        run_until_idle();
        setting::set_int("peer_download", "P2P_KEEP_ALIVE_RECV", 180000);
        setting::set_int("peer_download", "P2P_KEEP_ALIVE_SEND", 15000);
        load_transfer_settings();
    }

    /// Takes over the devices that the registry handed over meanwhile.
    void collect_accepted() {
        const std::scoped_lock hold(accepted_guard_);
        for (auto& device : arrived_) accepted.push_back(std::move(device));
        arrived_.clear();
    }

    udp_network network{7,
                        {.loss = 0.05, .duplication = 0.02, .reordering = 0.05, .delay = 5ms, .jitter = 2ms},
                        [this] { return clock.uptime(); }};
    std::vector<std::unique_ptr<asyn_tcp_device>> accepted;

private:
    std::mutex accepted_guard_;
    std::vector<std::unique_ptr<asyn_tcp_device>> arrived_;
    std::jthread clock_thread_, receiver_thread_;
};

constexpr std::uint32_t failure_codes[] = {21370009, 21370011, 21370012, 21370013};

/// One connection: the end at node A, and the one that the registry made for it at node B.
struct running_end {
    std::unique_ptr<asyn_tcp_device> device;
    std::unique_ptr<stream_end> end;
    bool closed = false;
};

TEST_F(threads_fixture, streams_both_ways_while_connections_close_under_them) {
    constexpr std::uint64_t bytes = 256 << 10;
    constexpr engine_kind kinds[] = {engine_kind::full,       engine_kind::full,       engine_kind::full,
                                     engine_kind::simplified, engine_kind::simplified, engine_kind::full};
    constexpr std::size_t pairs = std::size(kinds);
    // Which ends close under way, once a quarter of the stream has arrived: an opener of each engine, and one
    // answerer.
    constexpr std::size_t closing_openers[] = {1, 4};
    constexpr std::size_t closing_answerers = 1;

    std::vector<running_end> openers(pairs), answerers;
    std::vector<udt_connector> connectors(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        openers[i].device = make_udt_device(kinds[i]);
        openers[i].end = std::make_unique<stream_end>(0x11, 0x22, bytes, static_cast<std::uint32_t>(i));
        connectors[i].connect(*openers[i].device);
    }
    std::size_t answerers_closed = 0;

    const auto settled = [&](const running_end& side) {
        return side.closed || (side.end && (side.end->error() || side.end->received() == bytes));
    };
    std::size_t handshakes_failed = 0;
    const auto all_settled = [&] {
        return answerers.size() + handshakes_failed == pairs && std::ranges::all_of(openers, settled) &&
               std::ranges::all_of(answerers, settled);
    };
    const auto close = [](running_end& side) {
        side.end->detach();
        side.device->close();
        side.device.reset();
        side.closed = true;
    };

    // A reset that the link loses leaves the peer to find the silence: the simplified engine waits 30 s for it.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!all_settled() && std::chrono::steady_clock::now() < deadline) {
        loop.poll(1ms);
        collect_accepted();
        while (answerers.size() < accepted.size()) {
            running_end& side = answerers.emplace_back();
            side.end =
                std::make_unique<stream_end>(0x22, 0x11, bytes, static_cast<std::uint32_t>(100 + answerers.size()));
            side.end->attach(*accepted[answerers.size() - 1]);
        }
        for (std::size_t i = 0; i < pairs; ++i) {
            running_end& side = openers[i];
            if (!side.closed && connectors[i].result && !side.end->receive_pending() && !side.end->send_pending() &&
                side.end->received() == 0 && side.end->sent() == 0 && !side.end->error()) {
                if (connectors[i].result->ok()) {
                    side.end->attach(*side.device);
                } else {
                    side.closed = true; // nothing to stream
                    ++handshakes_failed;
                }
            }
            if (!side.closed && std::ranges::count(closing_openers, i) != 0 && side.end->received() >= bytes / 4)
                close(side);
        }
        for (std::size_t i = 0; i < answerers.size() && answerers_closed < closing_answerers; ++i) {
            if (answerers[i].closed || answerers[i].end->received() < bytes / 4) continue;
            answerers[i].device = std::move(accepted[i]);
            close(answerers[i]);
            ++answerers_closed;
        }
    }
    const auto describe = [&] {
        std::string text;
        for (const auto* sides : {&openers, &answerers}) {
            text += sides == &openers ? "openers:" : "; answerers:";
            for (const running_end& side : *sides) {
                text += side.closed ? " closed" : "";
                if (!side.end) continue;
                text += " " + std::to_string(side.end->received()) + "/" + std::to_string(side.end->sent()) +
                        (side.end->error() ? " error " + std::to_string(*side.end->error()) : "") +
                        (side.end->receive_pending() ? " r" : "") + (side.end->send_pending() ? " s" : "") + ",";
            }
        }
        return text;
    };
    ASSERT_TRUE(all_settled()) << "stalled: " << describe();
    for (const auto* sides : {&openers, &answerers}) {
        for (const running_end& side : *sides) {
            if (!side.end) continue;
            EXPECT_FALSE(side.end->corrupt());
            if (!side.closed && side.end->error()) {
                EXPECT_THAT(failure_codes, testing::Contains(*side.end->error()));
            }
        }
    }
    EXPECT_EQ(answerers_closed, closing_answerers);
}

} // namespace
} // namespace vantrel::test
