// The routing of the peer relay's commands through the demultiplexer: who gets each of 50 to 56, the answering
// stream that an unexpected relay command makes, and the relayer's first claim on every reliable-UDP packet.
#include "transfer/channels/single_path_measurable_packet_channel.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "transfer/wire/vexa_key_header.h"
#include "traversal/relay/relay_fixture.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

constexpr ip_endpoint relayer_at{{{10, 0, 0, 5}}, 6005};
constexpr ip_endpoint requester_at{{{10, 0, 0, 6}}, 6006};

template <class Command>
struct recording_handler final : udp_cmd_handler<Command> {
    void handle(ip_endpoint sender, const Command& command) override { received.emplace_back(sender, command); }
    std::vector<std::pair<ip_endpoint, Command>> received;
};

/// What the relayer below was given.
struct heard {
    std::vector<int> claimed;
    std::vector<std::string> requests, responses;
};

/// Takes the packets signed with `relayed_tag`, as a relayer takes those of a pair that it relays.
struct claiming_relayer final : peer_relay_service {
    explicit claiming_relayer(heard& into) : log(into) {}

    bool relay_packet(ip_endpoint /*sender*/, udt_cmd& packet) override {
        if (packet.sender_tag != relayed_tag) return false;
        log.claimed.push_back(static_cast<int>(packet.id));
        return true;
    }
    void on_relay_request(const std::string& requestor_ip, std::uint16_t requestor_port,
                          const udt_relay_request& request) override {
        log.requests.push_back(requestor_ip + ":" + std::to_string(requestor_port) + " " + request.remote_peer_id);
    }
    void on_relay_command_response(ip_endpoint sender, const udt_relay_command_response& response) override {
        log.responses.push_back(ip_to_string(sender.ip) + " " + std::to_string(response.relayer_dummy_port));
    }

    static constexpr std::uint32_t relayed_tag = 0x51525354;
    heard& log;
};

udt_relay_command relay_command(std::uint32_t relay_seq, std::uint16_t relayer_dummy_port,
                                std::string requester = "requester-000001") {
    udt_relay_command command;
    command.relay_seq = relay_seq;
    command.requestor_peer_id = std::move(requester);
    command.requestor_dummy_port = 9;
    command.relayer_peer_id = "relayer-00000001";
    command.relayer_dummy_port = relayer_dummy_port;
    return command;
}

class relay_routing : public test::relay_fixture {
protected:
    static void arrive(const extra_cmd& command, ip_endpoint from) {
        std::array<std::uint8_t, udt_cmd::max_encoded_size> bytes{};
        const std::uint32_t size = command.encode(bytes);
        const std::scoped_lock held(transfer_layer_lock());
        udp_data_handler_imp::dispatch(from, std::span(bytes).first(size), cipher_type::plain);
    }
    static void arrive(const udt_cmd& packet, ip_endpoint from) {
        std::array<std::uint8_t, udt_cmd::max_encoded_size> bytes{};
        const std::uint32_t size = packet.encode(bytes, 0);
        const std::scoped_lock held(transfer_layer_lock());
        udp_data_handler_imp::dispatch(from, std::span(bytes).first(size), cipher_type::plain);
    }
    static std::size_t pending() { return registry().pending_passive_device_count(); }
};

/// A relayer that has opened a path to this node for requester-000001's relay 7, under its dummy port 33, and then
/// carries the requester's reliable-UDP packets as the relayer of that path would.
class relayed_stream : public relay_routing {
protected:
    static constexpr std::uint16_t dummy_port = 33;
    static constexpr std::string_view relayer_id = "relayer-00000001";

    relayed_stream() {
        registry().set_connected_device_taker(
            [this](std::unique_ptr<asyn_tcp_device> device) { accepted.push_back(std::move(device)); });
    }
    ~relayed_stream() override {
        for (const auto& device : accepted) device->close();
    }

    /// As the relayer passes it on: from its address, under its dummy port and tag.
    static void relayed(udt_cmd&& packet) {
        packet.sender_conn_id = dummy_port;
        packet.sender_tag = peer_id_hash(relayer_id);
        arrive(packet, relayer_at);
    }

    /// The path opens, and the requester's request and acknowledgement open the stream over it.
    void open_stream() {
        arrive(relay_command(7, dummy_port), relayer_at);
        udt_cmd_syn request;
        request.flag = udt_cmd_syn::flag_kind::request;
        request.sequence = seq32(100);
        request.window_size = 327680;
        relayed(std::move(request));
        const auto answers = link.sent_to<udt_cmd_syn>(relayer_at);
        ASSERT_EQ(answers.size(), 1U);
        answer_sequence = answers[0].sequence;
        udt_cmd_ack acknowledgement;
        acknowledgement.sequence = seq32(101);
        acknowledgement.ack_sequence = answer_sequence + 1;
        acknowledgement.window_size = 327680;
        relayed(std::move(acknowledgement));
    }

    /// The requester's bytes from `offset` on, as one data packet; true once the stream has given them to a read.
    bool carries(std::string_view bytes, std::uint32_t offset, std::uint32_t packet) {
        udt_cmd_data data;
        data.sequence = seq32(101 + offset);
        data.ack_sequence = answer_sequence + 1;
        data.window_size = 327680;
        data.packet_sequence = packet;
        data.set_payload(bytes_of(bytes));
        relayed(std::move(data));
        asyn_io_operation& reading = room_for(bytes.size());
        accepted.at(0)->recv(reading);
        const io_result result = await(reading);
        return result.ok() && text_of(reading.transferred()) == bytes;
    }

    /// Time passes with the path kept alive, as the requester's answers to its pings would keep it.
    void pass_answering_pings(std::chrono::milliseconds span) {
        for (auto passed = 0ms; passed < span; passed += single_path_measurable_packet_channel::ping_interval) {
            pass(single_path_measurable_packet_channel::ping_interval);
            relayed(ping_command(0, 0, 1));
        }
    }

    static std::size_t half_open() { return registry().pending_passive_device_count(passive_device_kind::relayed); }

    seq32 answer_sequence;
    std::vector<std::unique_ptr<asyn_tcp_device>> accepted;
};

std::string stranger_requester(std::size_t number) {
    std::string id = std::to_string(number);
    return "stranger-" + std::string(7 - id.size(), '0') + id;
}

// As for the devices of first requests: the oldest half-open stream makes way, so that a relay that is opened while
// a flood goes on gets its stream, and one that has connected carries on.
TEST_F(relayed_stream, a_flood_of_new_relays_drops_the_oldest_half_open_stream_and_keeps_the_connected_one) {
    open_stream();
    ASSERT_EQ(accepted.size(), 1U);
    EXPECT_EQ(half_open(), 0U);

    constexpr ip_endpoint stranger{{{203, 0, 113, 7}}, 40000};
    constexpr std::size_t bound = transfer_layer_registry::most_half_open_relayed;
    for (std::size_t number = 1; number <= bound + 1; ++number)
        arrive(relay_command(7, 40, stranger_requester(number)), stranger);
    EXPECT_EQ(half_open(), bound);
    EXPECT_FALSE(registered<udt_relay_command>({stranger_requester(1), 7}));
    EXPECT_TRUE(registered<udt_relay_command>({stranger_requester(2), 7}));
    EXPECT_TRUE(registered<udt_relay_command>({stranger_requester(bound + 1), 7}));
    EXPECT_TRUE(registered<udt_relay_command>({"requester-000001", 7}));
    EXPECT_TRUE(carries("first", 0, 1));

    // The flood's paths hear nothing: they fail after 21 s, and their streams with them.
    pass_answering_pings(24s);
    EXPECT_EQ(half_open(), 0U);
    arrive(relay_command(7, 40, stranger_requester(1)), stranger);
    EXPECT_EQ(half_open(), 1U);
    EXPECT_TRUE(carries("second", 5, 2));
}

TEST_F(relay_routing, a_relay_command_that_nobody_expects_makes_one_answering_stream_for_its_relay) {
    arrive(relay_command(0x10007, 33), relayer_at);
    EXPECT_EQ(pending(), 1U);
    const auto answers = link.sent_to<udt_relay_command_response>(relayer_at);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].relayer_dummy_port, 33);
    EXPECT_EQ(answers[0].passive_peer_id, test::relay_local_id);

    // The relay is named by the low 16 bits of its sequence: the same relay, repeated, and through a second relayer.
    arrive(relay_command(0x20007, 33), relayer_at);
    arrive(relay_command(7, 34), relayer_at);
    EXPECT_EQ(pending(), 1U);
    EXPECT_EQ(link.sent_to<udt_relay_command_response>(relayer_at).size(), 3U);

    arrive(relay_command(8, 33), relayer_at);
    EXPECT_EQ(pending(), 2U);
}

TEST_F(relay_routing, an_answering_stream_on_which_no_request_arrives_is_removed_with_its_relay) {
    arrive(relay_command(7, 33), relayer_at);
    ASSERT_EQ(pending(), 1U);
    ASSERT_TRUE(registered<udt_relay_command>({"requester-000001", 7}));
    // Its path pings the relayer, which never answers: the path fails after 21 s, and the stream with it.
    pass(25s);
    run_until_idle();
    EXPECT_EQ(pending(), 0U);
    EXPECT_FALSE(registered<udt_relay_command>({"requester-000001", 7}));
    arrive(relay_command(7, 33), relayer_at);
    EXPECT_EQ(pending(), 1U);
}

TEST_F(relay_routing, answers_to_a_relay_search_and_to_a_relay_request_reach_who_waits_under_their_key) {
    recording_handler<udt_relayer_query_response> search;
    recording_handler<udt_relay_request_response> channel;
    registry().set_relay_peer_searcher(41, search);
    registry().set_relay_response_handler(9, channel);

    udt_relayer_query_response found;
    found.sequence = 41;
    found.relayers.push_back({.peer_id = "relayer-00000001", .ip = relayer_at.ip.network_order(), .udp_port = 6005});
    arrive(found, relayer_at);
    found.sequence = 42;
    arrive(found, relayer_at);
    arrive(udt_relay_request_response(9, 0), relayer_at);
    arrive(udt_relay_request_response(10, 0), relayer_at);

    ASSERT_EQ(search.received.size(), 1U);
    EXPECT_EQ(search.received[0].first, relayer_at);
    EXPECT_EQ(search.received[0].second.relayers.at(0).peer_id, "relayer-00000001");
    ASSERT_EQ(channel.received.size(), 1U);
    EXPECT_EQ(channel.received[0].second.requestor_dummy_port, 9);
    registry().remove_relay_peer_searcher(41);
    registry().remove_relay_response_handler(9);
}

TEST_F(relay_routing, the_relayer_takes_the_packets_of_the_pairs_it_relays_before_any_handler_and_hears_its_commands) {
    heard log;
    registry().set_relayer(std::make_unique<claiming_relayer>(log));
    const connection_key key{.own_id = 0, .peer_id = 12, .peer_ip = requester_at.ip, .peer_tag = 0};
    recording_handler<udt_cmd_keepalive> local;

    udt_cmd_keepalive packet;
    packet.sender_conn_id = 12;
    for (const std::uint32_t tag : {claiming_relayer::relayed_tag, 0x01020304U}) {
        packet.sender_tag = tag;
        const connection_key tagged{
            .own_id = key.own_id, .peer_id = key.peer_id, .peer_ip = key.peer_ip, .peer_tag = tag};
        registry().set_keepalive_handler(tagged, local);
        arrive(packet, requester_at);
        registry().remove_keepalive_handler(tagged);
    }
    EXPECT_THAT(log.claimed, ElementsAre(104));
    EXPECT_EQ(local.received.size(), 1U);
    EXPECT_EQ(local.received[0].second.sender_tag, 0x01020304U);

    udt_relay_request request;
    request.remote_peer_id = "target-000000001";
    arrive(request, requester_at);
    udt_relay_command_response response;
    response.relayer_dummy_port = 33;
    arrive(response, relayer_at);
    EXPECT_THAT(log.requests, ElementsAre("10.0.0.6:6006 target-000000001"));
    EXPECT_THAT(log.responses, ElementsAre("10.0.0.5 33"));
}

TEST_F(relay_routing,
       a_query_for_relayers_without_nodes_is_answered_with_none_and_relay_data_for_no_node_goes_nowhere) {
    arrive(udt_relayer_query(77, "target-000000001", "requester-000001"), requester_at);
    const auto answers = link.sent_to<udt_relayer_query_response>(requester_at);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].sequence, 77U);
    EXPECT_EQ(answers[0].result, udt_relayer_query_response::no_relayer);
    EXPECT_TRUE(answers[0].relayers.empty());

    const std::size_t sent = link.sent.size();
    udt_relay_data data;
    data.destination = "nobody-000000001";
    data.payload = "payload";
    arrive(data, requester_at);
    EXPECT_EQ(link.sent.size(), sent);
}

std::string encoded(const extra_cmd& command) {
    std::array<std::uint8_t, udt_cmd::max_encoded_size> bytes{};
    return std::string(text_of(std::span(bytes).first(command.encode(bytes))));
}

/// A payload that turns the channel number in front of it into a key header, so that the node which gets it from its
/// SN would unscramble it into a datagram of the sender's choosing.
std::string disguised_as_scrambled() {
    std::array<std::uint8_t, vexa_key_header::min_size> header{0x90, 0x1F, 0, 0x20}; // channel 8080, then scrambler 1
    for (int check = 0; check <= UINT16_MAX; ++check) {
        header[7] = static_cast<std::uint8_t>(check);
        header[8] = static_cast<std::uint8_t>(check >> 8);
        if (vexa_key_header::parse(header)) return {header.begin() + 2, header.end()};
    }
    return {};
}

// Else any host could have this node, as an SN, speak for itself to the nodes attached to it, which take broker and
// punching commands from their SNs alone.
TEST(relay_data, is_not_passed_on_when_the_node_would_take_it_for_a_word_of_its_sn) {
    const std::string scrambled = disguised_as_scrambled();
    ASSERT_FALSE(scrambled.empty());
    std::string plain = scrambled;
    plain.back() = static_cast<char>(plain.back() ^ 1);

    const struct {
        std::string payload;
        bool passed_on;
    } cases[] = {
        {encoded(tcp_broker_command(1, 0, "peer", 1, 80)), false},
        {encoded(udp_broker_command(1, 0, "peer", 1, 80)), false},
        {encoded(udp_traversal_request_response(1, 0, 1, 80)), false},
        {encoded(udp_traversal_command(1, "peer", 1, 80)), false},
        {encoded(udt_relayer_query_response()), false},
        {scrambled, false},
        {plain, true},
        {encoded(udp_traversal_hello(1, "peer", hello_side::requesting)), true},
        {encoded(udt_relay_data()), true},
        {"payload", true},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.payload));
        EXPECT_EQ(transfer_layer_registry::passes_on_relay_data(bytes_of(c.payload)), c.passed_on);
    }
}

} // namespace
} // namespace vantrel
