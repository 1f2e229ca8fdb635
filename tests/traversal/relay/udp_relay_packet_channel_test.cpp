#include "transfer/runtime/ptl_stat.h"
#include "traversal/relay/relay_fixture.h"
#include "traversal/relay/udp_relay_packet_channel.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::peer_at;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr ip_endpoint relayer_at{{{10, 1, 2, 3}}, 4500};
constexpr ip_endpoint target_at{{{192, 0, 2, 9}}, 6100};
constexpr std::string_view relayer_id = "relayer-0000001";
constexpr std::uint32_t relay_seq = 0x00012345;

class udp_relay_channel : public test::relay_fixture {
protected:
    udp_relay_channel() {
        net_address target = peer_at("target-peer-0001", target_at);
        target.field_id = {3, 15};
        target.level = 2;
        target.behind_nat = true;
        channel =
            std::make_unique<udp_relay_packet_channel>(peer_at(std::string(relayer_id), relayer_at), target, relay_seq);
        channel->set_event_handler(&events);
    }
    ~udp_relay_channel() override { channel.reset(); }

    std::uint64_t counted(counter which) const { return ptl_stat::instance().value(which); }

    bool answer(std::uint8_t result, ip_endpoint from = relayer_at) const {
        return arrive(channel->dummy_port(), from, udt_relay_request_response(channel->dummy_port(), result));
    }

    test::channel_events events;
    std::unique_ptr<udp_relay_packet_channel> channel;
};

TEST_F(udp_relay_channel, asks_the_relayer_four_times_3000_ms_apart_and_fails_with_21370019_at_12000_ms) {
    const std::uint64_t requested = counted(counter::active_relay_request_all);
    channel->open();
    EXPECT_EQ(channel->state(), channel_state::opening);
    EXPECT_EQ(counted(counter::active_relay_request_all), requested + 1);
    std::vector<udt_relay_request> requests = link.sent_to<udt_relay_request>(relayer_at);
    ASSERT_EQ(requests.size(), 1U);
    const udt_relay_request& request = requests[0];
    EXPECT_EQ(request.relay_seq, relay_seq);
    EXPECT_EQ(request.requestor_dummy_port, channel->dummy_port());
    EXPECT_EQ(request.requestor_peer_id, test::relay_local_id);
    EXPECT_EQ(request.remote_peer_id, "target-peer-0001");
    EXPECT_EQ(request.remote_field_id, "3.15");
    EXPECT_EQ(request.remote_level, 2U);
    EXPECT_EQ(request.remote_ip, target_at.ip.network_order());
    EXPECT_EQ(request.remote_port, target_at.port);
    EXPECT_EQ(request.remote_capability, 1U);

    channel->open(); // ignored while requesting
    pass(3 * 3000ms);
    EXPECT_EQ(link.sent_to<udt_relay_request>(relayer_at).size(), 4U);
    EXPECT_THAT(events.events, IsEmpty());
    pass(2900ms);
    EXPECT_THAT(events.events, IsEmpty());
    pass(100ms);
    EXPECT_THAT(events.events, ElementsAre("state 21370019"));
    EXPECT_EQ(channel->state(), channel_state::failed);
    EXPECT_EQ(link.sent.size(), 4U);

    // A late yes finds nobody waiting, and would be ignored by the failed channel anyway.
    EXPECT_FALSE(answer(0));
    channel->handle(relayer_at, udt_relay_request_response(channel->dummy_port(), 0));
    EXPECT_EQ(channel->state(), channel_state::failed);
    EXPECT_EQ(events.events.size(), 1U);
}

TEST_F(udp_relay_channel, a_yes_from_the_relayer_opens_the_path_under_its_dummy_port_and_the_relayers_tag) {
    const std::uint64_t succeeded = counted(counter::active_relay_request_succ);
    channel->open();
    const connection_key key{channel->dummy_port(), 0, relayer_at.ip, peer_id_hash(relayer_id)};
    EXPECT_EQ(channel->key(), key);
    EXPECT_FALSE(any_packet_route(key));

    EXPECT_TRUE(answer(0));
    EXPECT_THAT(events.events, ElementsAre("ready"));
    EXPECT_EQ(channel->state(), channel_state::open);
    EXPECT_EQ(counted(counter::active_relay_request_succ), succeeded + 1);
    EXPECT_TRUE(all_packet_routes(key));
    EXPECT_FALSE(registered<udt_relay_request_response>(channel->dummy_port()));
    pass(12000ms);
    EXPECT_EQ(link.sent_to<udt_relay_request>(relayer_at).size(), 1U);

    EXPECT_TRUE(arrive(key, relayer_at, udt_cmd_keepalive()));
    EXPECT_TRUE(arrive(key, relayer_at, ping_command(1, 2, 0)));
    EXPECT_THAT(events.events, ElementsAre("ready", "packet 104", "packet 105"));

    udt_cmd_syn syn(udt_cmd_syn::flag_kind::request, seq32(7), seq32(0), 8192);
    syn.receiver_conn_id = 99;
    channel->send_cmd(syn);
    const std::vector<udt_cmd_syn> sent = link.sent_to<udt_cmd_syn>(relayer_at);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].sender_conn_id, channel->dummy_port());
    EXPECT_EQ(sent[0].receiver_conn_id, 0);
    EXPECT_EQ(sent[0].sender_tag, peer_id_hash(test::relay_local_id));

    channel->close();
    EXPECT_EQ(channel->state(), channel_state::closed);
    EXPECT_FALSE(any_packet_route(key));
}

TEST_F(udp_relay_channel, a_refusal_fails_the_channel_with_the_relayers_result) {
    for (const std::uint8_t result : {std::uint8_t{17}, std::uint8_t{18}, std::uint8_t{42}}) {
        events.events.clear();
        channel = std::make_unique<udp_relay_packet_channel>(peer_at(std::string(relayer_id), relayer_at),
                                                             peer_at("target-peer-0001", target_at), relay_seq);
        channel->set_event_handler(&events);
        channel->open();
        EXPECT_TRUE(answer(result));
        EXPECT_THAT(events.events, ElementsAre("state " + std::to_string(result)));
        EXPECT_EQ(channel->state(), channel_state::failed);
        EXPECT_FALSE(any_packet_route(channel->key()));
    }
    pass(12000ms);
    EXPECT_EQ(link.sent_to<udt_relay_request>(relayer_at).size(), 3U);
}

// Anyone else could open the path with a forged yes, or fail it with a forged no.
TEST_F(udp_relay_channel, an_answer_before_the_open_or_from_another_address_than_the_relayers_is_ignored) {
    channel->handle(relayer_at, udt_relay_request_response(channel->dummy_port(), 0));
    EXPECT_EQ(channel->state(), channel_state::closed);

    channel->open();
    for (const ip_endpoint elsewhere : {ip_endpoint{relayer_at.ip, 4501}, ip_endpoint{{{10, 1, 2, 4}}, 4500}}) {
        EXPECT_TRUE(answer(0, elsewhere));
        EXPECT_TRUE(answer(17, elsewhere));
    }
    EXPECT_THAT(events.events, IsEmpty());
    EXPECT_EQ(channel->state(), channel_state::opening);
    pass(3000ms);
    EXPECT_EQ(link.sent_to<udt_relay_request>(relayer_at).size(), 2U);
}

TEST_F(udp_relay_channel, destruction_leaves_nothing_registered_and_no_timer_armed) {
    channel->open();
    EXPECT_TRUE(answer(0));
    const connection_key key = channel->key();
    channel.reset();
    EXPECT_FALSE(any_packet_route(key));

    channel = std::make_unique<udp_relay_packet_channel>(peer_at(std::string(relayer_id), relayer_at),
                                                         peer_at("target-peer-0001", target_at), relay_seq);
    channel->open();
    const std::uint16_t port = channel->dummy_port();
    channel.reset();
    EXPECT_FALSE(registered<udt_relay_request_response>(port));
    pass(12000ms);
    EXPECT_EQ(link.sent_to<udt_relay_request>(relayer_at).size(), 2U);
}

} // namespace
} // namespace vantrel
