#include "transfer/routing/routing_fixture.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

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

class punch_routing : public test::routing_fixture<datagram_catcher> {
protected:
    static void pass(std::chrono::milliseconds span) {
        for (auto passed = 0ms; passed < span; passed += 100ms) udt_timer::tick(udt_timer::wheel::slow);
    }
};

using test::traversal_command;
constexpr ip_endpoint requester{{{10, 0, 0, 1}}, 5678};

TEST_F(punch_routing, each_traversal_command_starts_a_passive_strategy_that_greets_the_requester_three_times) {
    const auto hello = std::pair(requester, test::wire_bytes("204E 2B 07000000 0B000000 'd2:PI3:xyze' 02"));
    arrive(traversal_command);
    EXPECT_EQ(punching(), 1U);
    EXPECT_THAT(link.sent, testing::ElementsAre(hello));

    arrive(traversal_command); // a repeated command is a strategy of its own
    EXPECT_EQ(punching(), 2U);
    pass(4000ms);
    pass(2000ms);
    EXPECT_EQ(punching(), 0U);
    pass(10000ms);
    EXPECT_THAT(link.sent, testing::AllOf(testing::SizeIs(6), testing::Each(hello)));
}

TEST_F(punch_routing, a_cut_off_traversal_command_or_one_from_a_host_that_is_no_sn_makes_nothing) {
    arrive("204E 2A 07000000 23000000 'd2:IPi16777226e2:PI3:abc2:UPi5678e'");
    arrive(traversal_command, {test::routing_sn.ip, static_cast<std::uint16_t>(test::routing_sn.port + 1)});
    EXPECT_EQ(punching(), 0U);
    EXPECT_TRUE(link.sent.empty());
}

} // namespace
} // namespace vantrel
