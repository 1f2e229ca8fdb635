#include "support/signalling_cases.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udt_timer.h"

#include <gmock/gmock.h>

#include <mutex>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr ip_endpoint sn{{{198, 18, 0, 1}}, 7001};

/// Keeps what the node sends, as (destination, bytes behind the channel number).
class datagram_catcher final : public datagram_link {
public:
    int send_to(const_bytes datagram, ip_endpoint destination) override {
        const const_bytes command = datagram.subspan(udp_socket::channel_size);
        sent.emplace_back(destination, test::byte_vector(command.begin(), command.end()));
        return static_cast<int>(datagram.size());
    }
    std::vector<std::pair<ip_endpoint, test::byte_vector>> sent;
};

class punch_routing : public testing::Test {
protected:
    punch_routing() {
        load_transfer_settings();
        set_local_peer_id("xyz");
        udt_timer::create_driven();
        replace_datagram_link(&link);
        transfer_layer_registry::create();
        transfer_layer_registry::instance()->set_sn_sender_check([](ip_endpoint sender) { return sender == sn; });
        create_udp_sender(std::make_unique<udp_data_handler_imp>());
    }
    ~punch_routing() override {
        destroy_udp_sender();
        transfer_layer_registry::destroy();
        replace_datagram_link(nullptr);
        udt_timer::destroy();
    }

    static void arrive(std::string_view written, ip_endpoint from = sn) {
        const test::byte_vector bytes = test::wire_bytes(written);
        const std::scoped_lock held(transfer_layer_lock());
        udp_data_handler_imp::dispatch(from, bytes, cipher_type::plain);
    }
    static std::size_t strategies() {
        return transfer_layer_registry::instance()->passive_strategy_count(passive_set::punch_hole);
    }
    static void pass(std::chrono::milliseconds span) {
        for (auto passed = 0ms; passed < span; passed += 100ms) udt_timer::tick(udt_timer::wheel::slow);
    }

    datagram_catcher link;
};

// Sequence 7, requester "abc" at 10.0.0.1:5678.
constexpr std::string_view traversal_command = "204E 2A 07000000 23000000 'd2:IPi16777226e2:PI3:abc2:UPi5678ee'";
constexpr ip_endpoint requester{{{10, 0, 0, 1}}, 5678};

TEST_F(punch_routing, each_traversal_command_starts_a_passive_strategy_that_greets_the_requester_three_times) {
    const auto hello = std::pair(requester, test::wire_bytes("204E 2B 07000000 0B000000 'd2:PI3:xyze' 02"));
    arrive(traversal_command);
    EXPECT_EQ(strategies(), 1U);
    EXPECT_THAT(link.sent, testing::ElementsAre(hello));

    arrive(traversal_command); // a repeated command is a strategy of its own
    EXPECT_EQ(strategies(), 2U);
    pass(4000ms);
    pass(2000ms);
    EXPECT_EQ(strategies(), 0U);
    pass(10000ms);
    EXPECT_THAT(link.sent, testing::AllOf(testing::SizeIs(6), testing::Each(hello)));
}

TEST_F(punch_routing, a_cut_off_traversal_command_or_one_from_a_host_that_is_no_sn_makes_nothing) {
    arrive("204E 2A 07000000 23000000 'd2:IPi16777226e2:PI3:abc2:UPi5678e'");
    arrive(traversal_command, {sn.ip, static_cast<std::uint16_t>(sn.port + 1)});
    EXPECT_EQ(strategies(), 0U);
    EXPECT_TRUE(link.sent.empty());
}

} // namespace
} // namespace vantrel
