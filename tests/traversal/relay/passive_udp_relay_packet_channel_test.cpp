/*
 * Plays the network towards the answering side of a relay. Helpers build a command and the key
 * under which the resulting path should be routed; the fixture hands a command to whoever is
 * registered for the relay, or to the manager when nobody is. The tests then compare three
 * records: answers kept by the link, routes held by the registry, and events noted by the handler.
 * The manager is started before its first command and destroyed before the base fixture takes the
 * registry down.
 */
#include "traversal/relay/passive_udp_relay_packet_channel.h"
#include "traversal/relay/relay_fixture.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr ip_endpoint relayer_1{{{10, 1, 2, 3}}, 4500};
constexpr ip_endpoint relayer_2{{{10, 1, 2, 4}}, 4600};
constexpr std::string_view requester_id = "requester-00001";

// The default relay_seq has a bit set above its low 16, so a test that finds the relay under
// 0x2345 also shows that the upper half is left out of the relay's name.
udt_relay_command relay_command(std::string relayer_id, std::uint16_t relayer_port,
                                std::uint32_t relay_seq = 0x00012345) {
    udt_relay_command command;
    command.relay_seq = relay_seq;
    command.requestor_peer_id = requester_id;
    command.requestor_dummy_port = 777;
    command.relayer_peer_id = std::move(relayer_id);
    command.relayer_dummy_port = relayer_port;
    return command;
}

// Packets from the relayer find the path by its dummy port, its IP and the hash of its peer id.
// Its UDP port is not in the key, so it cannot tell two paths apart.
connection_key path_key(std::string_view relayer_id, std::uint16_t relayer_port, ip_endpoint relayer) {
    return {0, relayer_port, relayer.ip, peer_id_hash(relayer_id)};
}

// As the registry builds the answering side: the multi-path channel over the manager is its event handler, and the
// manager is started before the first command is handed to it.
class passive_relay : public test::relay_fixture {
protected:
    passive_relay() {
        manager = std::make_unique<passive_multi_udp_relay_measurable_channel_manager>();
        manager->set_event_handler(&events);
        manager->start();
    }
    ~passive_relay() override { manager.reset(); }

    /// A command 54 as the registry routes it: to the manager registered for the relay, else to this one.
    void command_arrives(ip_endpoint from, const udt_relay_command& command) {
        // The cast keeps the low 16 bits of the sequence: 0x00012345 becomes 0x2345.
        const name_port_pair relay{command.requestor_peer_id, static_cast<std::uint16_t>(command.relay_seq)};
        // arrive returns false only when nobody waits under the relay's name, so a first command
        // goes straight to the manager and later ones take the registered route.
        if (!arrive(relay, from, command)) manager->handle(from, command);
    }

    test::channel_events events;
    std::unique_ptr<passive_multi_udp_relay_measurable_channel_manager> manager;
};

TEST_F(passive_relay, the_first_command_opens_a_path_that_answers_and_reports_ready_to_the_managers_handler) {
    command_arrives(relayer_1, relay_command("relayer-0000001", 900));
    const name_port_pair relay{std::string(requester_id), 0x2345};
    EXPECT_EQ(manager->relay(), relay);
    EXPECT_TRUE(registered<udt_relay_command>(relay));

    const std::vector<udt_relay_command_response> answers = link.sent_to<udt_relay_command_response>(relayer_1);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].result, 0);
    EXPECT_EQ(answers[0].relayer_dummy_port, 900);
    EXPECT_EQ(answers[0].passive_peer_id, test::relay_local_id);

    EXPECT_THAT(events.events, ElementsAre("ready"));
    EXPECT_EQ(manager->channel_count(), 1U);
    EXPECT_EQ(manager->usable_count(), 1U);
    const std::vector<measurable_packet_channel*> open = manager->get_channels();
    ASSERT_EQ(open.size(), 1U);
    EXPECT_EQ(events.channels[0], open[0]);
    EXPECT_TRUE(open[0]->is_passive());

    const connection_key key = path_key("relayer-0000001", 900, relayer_1);
    EXPECT_TRUE(all_packet_routes(key));
    EXPECT_TRUE(arrive(key, relayer_1, udt_cmd_keepalive()));
    EXPECT_THAT(events.events, ElementsAre("ready", "packet 104"));

    udt_cmd_keepalive keepalive;
    // The path writes its own ids into what it sends: this 55 leaves as 0, the receiver id is the
    // relayer's dummy port 900, and the tag is the hash of the local peer id.
    keepalive.sender_conn_id = 55;
    open[0]->send_cmd(keepalive);
    const std::vector<udt_cmd_keepalive> sent = link.sent_to<udt_cmd_keepalive>(relayer_1);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].sender_conn_id, 0);
    EXPECT_EQ(sent[0].receiver_conn_id, 900);
    EXPECT_EQ(sent[0].sender_tag, peer_id_hash(test::relay_local_id));
}

TEST_F(passive_relay,
       a_repeated_command_is_answered_again_by_the_same_path_and_another_relayer_gets_a_path_of_its_own) {
    command_arrives(relayer_1, relay_command("relayer-0000001", 900));
    // Same relayer, address and dummy port: the repeat gets an answer, but neither a second path
    // nor a second ready event.
    command_arrives(relayer_1, relay_command("relayer-0000001", 900));
    EXPECT_EQ(link.sent_to<udt_relay_command_response>(relayer_1).size(), 2U);
    EXPECT_EQ(manager->channel_count(), 1U);
    EXPECT_THAT(events.events, ElementsAre("ready"));

    command_arrives(relayer_2, relay_command("relayer-0000002", 901));
    // A known relayer with a new dummy port, 902 beside 900, opens another path, so two relayers
    // end up with three.
    command_arrives(relayer_1, relay_command("relayer-0000001", 902));
    EXPECT_EQ(manager->channel_count(), 3U);
    EXPECT_EQ(manager->usable_count(), 3U);
    EXPECT_THAT(events.events, ElementsAre("ready", "ready", "ready"));
    EXPECT_TRUE(all_packet_routes(path_key("relayer-0000002", 901, relayer_2)));
    EXPECT_TRUE(all_packet_routes(path_key("relayer-0000001", 902, relayer_1)));

    manager->remove_channel(*manager->get_channels()[0]);
    EXPECT_EQ(manager->channel_count(), 2U);
}

// Otherwise anyone who learnt the relayer's id and port could turn the path, and the stream's data, towards itself.
TEST_F(passive_relay, an_open_path_takes_commands_only_from_its_relayers_address) {
    command_arrives(relayer_1, relay_command("relayer-0000001", 900));
    // Has the real relayer's port 4500, so only the IP tells the two hosts apart.
    const ip_endpoint elsewhere{{{203, 0, 113, 5}}, 4500};
    command_arrives(elsewhere, relay_command("relayer-0000001", 900));
    EXPECT_TRUE(link.sent_to<udt_relay_command_response>(elsewhere).empty());
    EXPECT_TRUE(all_packet_routes(path_key("relayer-0000001", 900, relayer_1)));
    EXPECT_FALSE(any_packet_route(path_key("relayer-0000001", 900, elsewhere)));

    // A missing answer alone would not show that the path kept its destination; a packet sent
    // through it does.
    udt_cmd_reset reset;
    manager->get_channels()[0]->send_cmd(reset);
    EXPECT_EQ(link.sent_to<udt_cmd_reset>(relayer_1).size(), 1U);
    EXPECT_TRUE(link.sent_to<udt_cmd_reset>(elsewhere).empty());
}

TEST_F(passive_relay, stopping_or_destroying_the_manager_closes_every_path_and_withdraws_it) {
    command_arrives(relayer_1, relay_command("relayer-0000001", 900));
    command_arrives(relayer_2, relay_command("relayer-0000002", 901));
    manager->stop();
    EXPECT_EQ(manager->channel_count(), 0U);
    EXPECT_FALSE(any_packet_route(path_key("relayer-0000001", 900, relayer_1)));
    EXPECT_FALSE(any_packet_route(path_key("relayer-0000002", 901, relayer_2)));

    // A stopped manager makes no path.
    manager->handle(relayer_1, relay_command("relayer-0000001", 903));
    EXPECT_EQ(manager->channel_count(), 0U);

    // Stopping is not final: after a new start the manager opens paths and the relay is
    // registered.
    manager->start();
    command_arrives(relayer_1, relay_command("relayer-0000001", 904));
    const name_port_pair relay{std::string(requester_id), 0x2345};
    EXPECT_TRUE(registered<udt_relay_command>(relay));
    // Destruction without a prior stop has to withdraw the same entries, or the registry would
    // keep pointers to destroyed handlers.
    manager.reset();
    EXPECT_FALSE(registered<udt_relay_command>(relay));
    EXPECT_FALSE(any_packet_route(path_key("relayer-0000001", 904, relayer_1)));
}

// Any host that names the relay may add paths to it, one for each new dummy port; those that carry the stream stay.
TEST_F(passive_relay, past_its_bound_a_stream_drops_its_oldest_path_that_carried_nothing_and_then_takes_none) {
    constexpr std::size_t bound = passive_multi_udp_relay_measurable_channel_manager::most_paths;
    const ip_endpoint stranger{{{203, 0, 113, 5}}, 4700};
    const auto stranger_port = [](std::size_t number) { return static_cast<std::uint16_t>(1000 + number); };
    const auto stranger_path = [&](std::size_t number) {
        return path_key("relayer-0000009", stranger_port(number), stranger);
    };

    command_arrives(relayer_1, relay_command("relayer-0000001", 900));
    const connection_key honest = path_key("relayer-0000001", 900, relayer_1);
    // One ping counts as having carried something, which keeps this path from being dropped for
    // room below.
    ASSERT_TRUE(arrive(honest, relayer_1, ping_command(0, 0, 1)));
    // Together with the honest path this asks for bound + 1 paths. The last command finds the
    // honest path and strangers 1 to bound - 1 in place, so stranger 1, the oldest that carried
    // nothing, goes.
    for (std::size_t number = 1; number <= bound; ++number)
        command_arrives(stranger, relay_command("relayer-0000009", stranger_port(number)));
    EXPECT_EQ(manager->channel_count(), bound);
    EXPECT_FALSE(any_packet_route(stranger_path(1)));
    EXPECT_TRUE(all_packet_routes(stranger_path(2)));
    EXPECT_TRUE(all_packet_routes(stranger_path(bound)));
    EXPECT_TRUE(all_packet_routes(honest));
    // Stranger 1 was answered before it was dropped, so there are bound answers although only
    // bound - 1 stranger paths remain.
    EXPECT_EQ(link.sent_to<udt_relay_command_response>(stranger).size(), bound);

    // Once every path has carried something, a new one finds no room, and no answer.
    for (std::size_t number = 2; number <= bound; ++number)
        ASSERT_TRUE(arrive(stranger_path(number), stranger, ping_command(0, 0, 1)));
    command_arrives(stranger, relay_command("relayer-0000009", stranger_port(bound + 1)));
    EXPECT_EQ(manager->channel_count(), bound);
    EXPECT_FALSE(any_packet_route(stranger_path(bound + 1)));
    EXPECT_EQ(link.sent_to<udt_relay_command_response>(stranger).size(), bound);

    // Paths that have failed make way, and the one that is kept alive stays.
    for (int ping = 0; ping < 8; ++ping) {
        // Each turn lets one ping interval pass and then pings only the honest path; the stranger
        // paths hear nothing for eight intervals and fail.
        pass(single_path_measurable_packet_channel::ping_interval);
        arrive(honest, relayer_1, ping_command(0, 0, 1));
    }
    command_arrives(relayer_2, relay_command("relayer-0000002", 901));
    EXPECT_TRUE(all_packet_routes(path_key("relayer-0000002", 901, relayer_2)));
    EXPECT_TRUE(all_packet_routes(honest));
    // The honest path and the new one; failed paths are not usable.
    EXPECT_EQ(manager->usable_count(), 2U);
}

// Uses no relay fixture and never opens the channel, so both calls must return without a state
// change or an event.
TEST(passive_udp_relay_channel, ignores_commands_and_packets_until_opened) {
    test::channel_events events;
    passive_udp_relay_packet_channel channel(&events);
    channel.handle(relayer_1, relay_command("relayer-0000001", 900));
    channel.handle(relayer_1, udt_cmd_keepalive());
    EXPECT_EQ(channel.state(), channel_state::closed);
    EXPECT_THAT(events.events, IsEmpty());
}

} // namespace
} // namespace vantrel
