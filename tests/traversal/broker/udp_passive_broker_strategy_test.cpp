#include "support/hex.h"
#include "traversal/broker/broker_fixture.h"
#include "traversal/broker/udp_passive_broker_strategy.h"

#include <gmock/gmock.h>

#include <memory>
#include <mutex>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::hex;

constexpr ip_endpoint requester{{{198, 18, 3, 4}}, 4000};

class udp_passive_broker : public test::broker_fixture {
protected:
    /// As the registry does with a command: adopts a strategy for it and starts it.
    udp_passive_broker_strategy& adopted(std::uint32_t sequence, std::uint32_t session_id) {
        const std::scoped_lock held(transfer_layer_lock());
        auto strategy = std::make_unique<udp_passive_broker_strategy>(
            udp_broker_command(sequence, session_id, "requester-peer-1", requester.ip.network_order(), requester.port));
        udp_passive_broker_strategy& started = *strategy;
        registry().adopt_passive_strategy(passive_set::broker, std::move(strategy));
        started.start();
        return started;
    }

    std::size_t hellos_to_requester() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(link.sent, [](const auto& datagram) { return datagram.destination == requester; }));
    }
};

TEST_F(udp_passive_broker, says_hello_three_times_2000_ms_apart_and_is_then_gone) {
    adopted(0x11223344, 0x55);
    ASSERT_EQ(link.sent.size(), 1U);
    EXPECT_EQ(link.sent[0].destination, requester);
    EXPECT_EQ(link.sent[0].bytes, hex("901F 204E 21 44332211 55000000")); // channel 8080, plain

    run_timers_for(1900ms);
    EXPECT_EQ(hellos_to_requester(), 1U);
    run_timers_for(100ms);
    EXPECT_EQ(hellos_to_requester(), 2U);
    run_timers_for(2000ms);
    EXPECT_EQ(hellos_to_requester(), 3U);
    EXPECT_EQ(link.sent[2].bytes, link.sent[0].bytes);
    EXPECT_EQ(registry().passive_strategy_count(passive_set::broker), 1U);

    run_timers_for(2000ms);
    EXPECT_EQ(registry().passive_strategy_count(passive_set::broker), 0U);
    run_timers_for(20s);
    EXPECT_EQ(link.sent.size(), 3U);
}

TEST_F(udp_passive_broker, stopped_says_no_more_and_the_registry_may_still_delete_it) {
    udp_passive_broker_strategy& strategy = adopted(7, 0);
    strategy.stop();
    run_timers_for(20s);
    EXPECT_EQ(link.sent.size(), 1U);

    adopted(8, 0); // the registry's end deletes those it still holds
    EXPECT_EQ(registry().passive_strategy_count(passive_set::broker), 2U);
    transfer_layer_registry::destroy();
    run_timers_for(20s);
    EXPECT_EQ(link.sent.size(), 2U);
}

} // namespace
} // namespace vantrel
