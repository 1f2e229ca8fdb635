#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/punch/udp_passive_punch_hole_strategy.h"

#include <gmock/gmock.h>

#include <memory>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr ip_endpoint requester{{{198, 18, 3, 4}}, 5678};
constexpr std::uint32_t sequence = 0x01020304;

/// Keeps the hellos that the shared port would have sent.
class hello_catcher final : public datagram_link {
public:
    int send_to(const_bytes datagram, ip_endpoint destination) override {
        udp_traversal_hello hello;
        hello.decode(datagram.subspan(udp_socket::channel_size));
        hellos.emplace_back(destination, hello);
        return static_cast<int>(datagram.size());
    }
    std::vector<std::pair<ip_endpoint, udp_traversal_hello>> hellos;
};

class passive_punch_hole : public testing::Test {
protected:
    passive_punch_hole() {
        load_transfer_settings();
        set_local_peer_id("local-peer-00001");
        udt_timer::create_driven();
        replace_datagram_link(&link);
        transfer_layer_registry::create();
        create_udp_sender(std::make_unique<ignore_all>());
    }
    ~passive_punch_hole() override {
        destroy_udp_sender();
        transfer_layer_registry::destroy();
        replace_datagram_link(nullptr);
        udt_timer::destroy();
    }

    /// Made and started as the routing does for a command from an SN.
    static udp_passive_punch_hole_strategy& adopted() {
        auto strategy = std::make_unique<udp_passive_punch_hole_strategy>(
            udp_traversal_command(sequence, "requester-00001", requester.ip.network_order(), requester.port));
        udp_passive_punch_hole_strategy& started = *strategy;
        registry().adopt_passive_strategy(passive_set::punch_hole, std::move(strategy));
        started.start();
        return started;
    }

    static transfer_layer_registry& registry() { return *transfer_layer_registry::instance(); }
    static std::size_t strategies() { return registry().passive_strategy_count(passive_set::punch_hole); }

    static void pass(std::chrono::milliseconds span) {
        for (auto passed = 0ms; passed < span; passed += 100ms) udt_timer::tick(udt_timer::wheel::slow);
    }

    struct ignore_all final : iudp_data_handler {
        void on_datagram(ip_endpoint, udp_channel, const_bytes, cipher_type) override {}
    };

    hello_catcher link;
};

TEST_F(passive_punch_hole, sends_three_hellos_2000_ms_apart_to_the_requester_and_is_then_deleted) {
    const udp_passive_punch_hole_strategy& strategy = adopted();
    EXPECT_EQ(strategy.requester(), requester);
    EXPECT_EQ(strategy.requester_peer_id(), "requester-00001");
    ASSERT_EQ(link.hellos.size(), 1U);
    const auto& [destination, hello] = link.hellos.front();
    EXPECT_EQ(destination, requester);
    EXPECT_EQ(hello.sequence, sequence);
    EXPECT_EQ(hello.local_peer_id, "local-peer-00001");
    EXPECT_EQ(hello.flag, hello_side::answering);

    pass(1900ms);
    EXPECT_EQ(link.hellos.size(), 1U);
    pass(100ms + 2000ms);
    EXPECT_EQ(link.hellos.size(), 3U);
    EXPECT_EQ(strategies(), 1U);
    pass(2000ms);
    EXPECT_EQ(strategies(), 0U);
    pass(10000ms);
    EXPECT_EQ(link.hellos.size(), 3U);
}

TEST_F(passive_punch_hole, a_stopped_strategy_sends_nothing_more_and_the_registry_deletes_what_is_left) {
    adopted();
    adopted().stop();
    pass(2000ms);
    EXPECT_EQ(link.hellos.size(), 3U); // two first hellos, and the running one's second
    transfer_layer_registry::destroy();
    pass(10000ms);
    EXPECT_EQ(link.hellos.size(), 3U);
}

} // namespace
} // namespace vantrel
