// A relayed path end to end, in one process: the requester's manager, a relayer and the target's manager, with the
// datagrams between the three carried by the test as the demultiplexer of each node would hand them over.
#include "traversal/relay/multi_udp_relay_measurable_channel_manager.h"
#include "traversal/relay/passive_udp_relay_packet_channel.h"
#include "traversal/relay/relay_fixture.h"
#include "traversal/relay/udt_relayer.h"
#include "traversal/strategy_owner.h"

#include <gmock/gmock.h>

#include <deque>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::peer_at;
using testing::ElementsAre;

constexpr ip_endpoint requester_at{{{192, 0, 2, 1}}, 5000};
constexpr ip_endpoint relayer_at{{{10, 1, 2, 3}}, 4500};
constexpr ip_endpoint target_at{{{192, 0, 2, 9}}, 6100};

/// The three nodes share the process's one registry and peer id, so the relayer's tag is that of the others too; a
/// packet to the relayer came from the requester when it carries a sender connection id, else from the target.
class relayed_path : public test::relay_fixture {
protected:
    relayed_path() {
        net_address target = peer_at("target-peer-0001", target_at);
        requester = std::make_unique<multi_udp_relay_measurable_channel_manager>(target, &requester_events);
        answering.set_event_handler(&target_events);
        answering.start();
        requester->start();
        requester->on_relay_peers({peer_at(std::string(test::relay_local_id), relayer_at)}, *requester->searcher());
    }
    ~relayed_path() override { requester.reset(); }

    /// Hands over what has been sent, and what that sets off, until nothing is left. Each datagram is handed over
    /// under the transfer-layer lock, as the receiver thread does, and what it sets off leaves once the lock is free.
    void carry() {
        while (next_ < link.sent.size()) {
            const test::relay_catcher::sent_datagram datagram = link.sent[next_++];
            const std::scoped_lock held(transfer_layer_lock());
            const const_bytes packet = datagram.packet();
            if (datagram.destination == relayer_at) {
                if (!relayer_down) to_relayer(packet);
            } else if (datagram.destination == target_at)
                to_node(target_at, packet);
            else if (datagram.destination == requester_at)
                to_node(requester_at, packet);
        }
    }

    void to_relayer(const_bytes bytes) {
        switch (static_cast<command_id>(bytes[2])) {
        case command_id::udt_relay_request:
            return relayer.on_relay_request(ip_to_string(requester_at.ip), requester_at.port,
                                            decoded<udt_relay_request>(bytes));
        case command_id::udt_relay_command_response:
            return relayer.on_relay_command_response(target_at, decoded<udt_relay_command_response>(bytes));
        default:
            return for_packet(bytes, [this](auto& packet) {
                EXPECT_TRUE(relayer.relay_packet(packet.sender_conn_id != 0 ? requester_at : target_at, packet));
            });
        }
    }

    void to_node(ip_endpoint node, const_bytes bytes) {
        switch (static_cast<command_id>(bytes[2])) {
        case command_id::udt_relay_command: {
            const auto command = decoded<udt_relay_command>(bytes);
            const name_port_pair relay{command.requestor_peer_id, static_cast<std::uint16_t>(command.relay_seq)};
            if (!arrive(relay, relayer_at, command)) answering.handle(relayer_at, command);
            return;
        }
        case command_id::udt_relay_request_response: {
            const auto answer = decoded<udt_relay_request_response>(bytes);
            EXPECT_TRUE(arrive(answer.requestor_dummy_port, relayer_at, answer));
            return;
        }
        default:
            return for_packet(bytes, [node](auto& packet) {
                EXPECT_TRUE(arrive(connection_key::of(packet, relayer_at.ip), relayer_at, packet))
                    << "to " << test::text(node);
            });
        }
    }

    template <class Command>
    static Command decoded(const_bytes bytes) {
        Command command;
        command.decode(bytes);
        return command;
    }

    /// Decodes a reliable-UDP packet by its id and hands it to `take`.
    template <class Take>
    static void for_packet(const_bytes bytes, Take take) {
        switch (static_cast<packet_id>(bytes[2])) {
        case packet_id::syn: return take_as<udt_cmd_syn>(bytes, take);
        case packet_id::reset: return take_as<udt_cmd_reset>(bytes, take);
        case packet_id::data: return take_as<udt_cmd_data>(bytes, take);
        case packet_id::ack: return take_as<udt_cmd_ack>(bytes, take);
        case packet_id::keepalive: return take_as<udt_cmd_keepalive>(bytes, take);
        case packet_id::ping: return take_as<ping_command>(bytes, take);
        default: ADD_FAILURE() << "unexpected datagram " << int{bytes[2]};
        }
    }
    template <class Packet, class Take>
    static void take_as(const_bytes bytes, Take& take) {
        Packet packet;
        packet.decode(bytes);
        take(packet);
    }

    udt_relayer relayer;
    test::channel_events requester_events;
    test::channel_events target_events;
    passive_multi_udp_relay_measurable_channel_manager answering;
    std::unique_ptr<multi_udp_relay_measurable_channel_manager> requester;
    std::size_t next_ = 0;
    bool relayer_down = false;
};

TEST_F(relayed_path, the_relayer_opens_the_path_and_carries_packets_both_ways) {
    carry();
    EXPECT_THAT(requester_events.events, ElementsAre("ready"));
    EXPECT_THAT(target_events.events, ElementsAre("ready"));
    ASSERT_EQ(requester->usable_count(), 1U);
    ASSERT_EQ(answering.usable_count(), 1U);

    udt_cmd_keepalive keepalive;
    requester->get_channels()[0]->send_cmd(keepalive);
    pass(100ms); // the relayer's budget is refilled every 100 ms
    carry();
    EXPECT_THAT(target_events.events, ElementsAre("ready", "packet 104"));

    udt_cmd_reset reset;
    answering.get_channels()[0]->send_cmd(reset);
    pass(100ms);
    carry();
    EXPECT_THAT(requester_events.events, ElementsAre("ready", "packet 101"));
}

// Each side's pings are answered by the other through the relayer, so neither path falls silent.
TEST_F(relayed_path, pings_through_the_relayer_keep_both_paths_alive) {
    for (auto passed = 0ms; passed < 30000ms; passed += slow_tick) {
        carry();
        pass(slow_tick);
    }
    EXPECT_THAT(requester_events.events, ElementsAre("ready"));
    EXPECT_THAT(target_events.events, ElementsAre("ready"));
    EXPECT_EQ(requester->usable_count(), 1U);
    EXPECT_EQ(answering.usable_count(), 1U);

    // Without the relayer's forwarding, the pings go unanswered and the paths fail.
    relayer_down = true;
    for (auto passed = 0ms; passed < 25000ms; passed += slow_tick) {
        carry();
        pass(slow_tick);
    }
    EXPECT_THAT(requester_events.events, ElementsAre("ready", "state 21370011"));
    EXPECT_THAT(target_events.events, ElementsAre("ready", "state 21370011"));
}

} // namespace
} // namespace vantrel
