#include "support/hex.h"
#include "support/manual_clock.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/direct/udp_detector.h"

#include <gmock/gmock.h>

#include <mutex>

namespace vantrel {
namespace {

using test::hex;

constexpr ip_endpoint peer{{{10, 0, 0, 2}}, 4000};

/// Keeps the packets that the node sends: their id bytes, and the whole datagrams without the channel.
class packet_catcher final : public datagram_link {
public:
    int send_to(const_bytes datagram, ip_endpoint destination) override {
        constexpr std::size_t id_offset = udp_socket::channel_size + 2;
        if (datagram.size() > id_offset) ids.push_back(datagram[id_offset]);
        sent.emplace_back(destination, std::vector(datagram.begin() + udp_socket::channel_size, datagram.end()));
        return static_cast<int>(datagram.size());
    }

    std::vector<std::uint8_t> ids;
    std::vector<std::pair<ip_endpoint, std::vector<std::uint8_t>>> sent;
};

template <class Command>
struct recording_handler final : udp_cmd_handler<Command> {
    void handle(ip_endpoint sender, const Command& command) override { received.emplace_back(sender, command); }
    std::vector<std::pair<ip_endpoint, Command>> received;
};

struct recording_disposer final : broker_command_sink {
    void on_broker_command(const std::string& requester_peer_id, std::uint32_t requester_ip,
                           std::uint16_t requester_port, std::uint32_t sequence, std::uint32_t session_id,
                           std::uint8_t reliable_udp, std::uint8_t reverse) override {
        commands.push_back(requester_peer_id + " " + ip_to_string(ip_address::from_network_order(requester_ip)) + ":" +
                           std::to_string(requester_port) + " " + std::to_string(sequence) + " " +
                           std::to_string(session_id) + " " + std::to_string(reliable_udp) + " " +
                           std::to_string(reverse));
    }
    std::vector<std::string>& commands;
    explicit recording_disposer(std::vector<std::string>& into) : commands(into) {}
};

struct data_handler final : udp_cmd_handler<udt_cmd_data> {
    void handle(ip_endpoint /*sender*/, const udt_cmd_data& packet) override {
        payloads.emplace_back(text_of(packet.payload()));
    }
    std::vector<std::string> payloads;
};

struct probe_listener final : udp_detector_listener {
    void on_udp_detect_result(std::int32_t result, std::int32_t /*round_trip_ms*/,
                              std::uint32_t /*timeouts*/) override {
        results.push_back(result);
    }
    std::vector<std::int32_t> results;
};

class demultiplexer : public testing::Test {
protected:
    demultiplexer() {
        load_transfer_settings();
        udt_timer::create_driven();
        replace_datagram_link(&link);
        transfer_layer_registry::create();
        create_udp_sender(std::make_unique<udp_data_handler_imp>());
    }
    ~demultiplexer() override {
        udp_detector::destroy();
        destroy_udp_sender();
        transfer_layer_registry::destroy();
        replace_datagram_link(nullptr);
        udt_timer::destroy();
    }

    static void arrive(std::string_view digits) {
        const auto bytes = hex(digits);
        const std::scoped_lock held(transfer_layer_lock());
        udp_data_handler_imp::dispatch(peer, bytes, cipher_type::plain);
    }

    static void arrive(const extra_cmd& command) {
        std::array<std::uint8_t, 1480> bytes{};
        const std::uint32_t size = command.encode(bytes);
        const std::scoped_lock held(transfer_layer_lock());
        udp_data_handler_imp::dispatch(peer, std::span(bytes).first(size), cipher_type::plain);
    }

    static transfer_layer_registry& registry() { return *transfer_layer_registry::instance(); }

    test::manual_clock clock;
    packet_catcher link;
};

// A data packet from connection 7 to connection 4, tag 0x11223344, carrying "ab".
std::string data_packet(std::string_view version) {
    return std::string(version) + "66 0700 0400 44332211" + "01000000 00000000 00000000 01000000 02000000 6162";
}

constexpr connection_key data_key{.own_id = 4, .peer_id = 7, .peer_ip = peer.ip, .peer_tag = 0x11223344};

TEST_F(demultiplexer, routes_by_the_version_word_and_drops_what_lies_outside_both_families) {
    data_handler handler;
    registry().set_data_handler(data_key, handler);
    for (const std::string_view version : {"1027", "973A"}) arrive(data_packet(version));         // 10000, 14999
    for (const std::string_view version : {"983A", "1F4E", "A861"}) arrive(data_packet(version)); // 15000, 19999, 25000
    EXPECT_EQ(handler.payloads.size(), 2U);
}

TEST_F(demultiplexer, drops_unknown_ids_cut_off_bodies_and_data_that_claims_more_than_it_carries) {
    data_handler handler;
    registry().set_data_handler(data_key, handler);
    arrive("1027 6A 0700 0400 44332211");                                                   // id 106
    arrive("1027 66 0700 0400 44332211 01000000");                                          // body cut off
    arrive("1027 66 0700 0400 44332211 01000000 00000000 00000000 01000000 03000000 6162"); // 3 bytes claimed
    arrive("10");
    arrive("1027");
    EXPECT_TRUE(handler.payloads.empty());
    arrive(data_packet("1027"));
    EXPECT_THAT(handler.payloads, testing::ElementsAre("ab"));
}

TEST_F(demultiplexer, answers_a_first_request_with_a_pending_passive_device_and_drops_other_unknown_syns) {
    const auto syn = [](std::string_view receiver, std::string_view flag) {
        return "1027 64 0500" + std::string(receiver) + "44332211" + std::string(flag) + "07000000 00000000 00000500";
    };
    arrive(syn("0500", "00")); // for connection 5, which does not exist
    arrive(syn("0000", "01")); // an answer that nobody asked for
    EXPECT_EQ(registry().pending_passive_device_count(), 0U);
    EXPECT_TRUE(link.ids.empty());

    arrive(syn("0000", "00"));
    EXPECT_EQ(registry().pending_passive_device_count(), 1U);
    EXPECT_THAT(link.ids, testing::ElementsAre(100)); // the answer

    arrive(syn("0000", "00")); // repeated: the device that it made answers again
    EXPECT_EQ(registry().pending_passive_device_count(), 1U);
    EXPECT_THAT(link.ids, testing::ElementsAre(100, 100));
}

TEST_F(demultiplexer, makes_the_simplified_engine_that_the_request_asks_for) {
    arrive("1027 6E 0500 0000 44332211 00 07000000 00000000");
    arrive("1027 73 0600 0000 44332211 00 07000000 00000000");
    EXPECT_EQ(registry().pending_passive_device_count(), 2U);
    EXPECT_THAT(link.ids, testing::ElementsAre(110, 115));
}

TEST_F(demultiplexer, hands_a_probe_answer_of_any_signalling_version_to_the_detector) {
    probe_listener listener;
    udp_detector::instance().add_listener(listener);
    udp_detector::instance().add_detect_server("10.0.0.2", 4000);
    udp_detector::instance().start();
    arrive("204E 41 0000");     // cut off
    arrive("A861 41 00000000"); // 25000
    EXPECT_TRUE(listener.results.empty());
    arrive("A761 41 00000000"); // 24999
    EXPECT_THAT(listener.results, testing::ElementsAre(0));
}

TEST_F(demultiplexer, hands_punching_and_broker_answers_to_the_strategy_waiting_under_their_sequence) {
    recording_handler<udp_traversal_request_response> answers;
    recording_handler<udp_broker_hello> hellos;
    registry().set_traversal_response_handler(7, answers);
    registry().set_broker_hello_handler(9, hellos);

    arrive(udp_traversal_request_response(8, 0, 0x0100000A, 5000)); // nobody waits under 8
    arrive(udp_traversal_request_response(7, 0, 0x0100000A, 5000));
    arrive(udp_broker_hello(10, 0));
    arrive(udp_broker_hello(9, 0)); // the sequence field carries the strategy's session id; the SN leaves 0 beside it
    ASSERT_EQ(answers.received.size(), 1U);
    EXPECT_EQ(answers.received[0].first, peer);
    EXPECT_EQ(answers.received[0].second.remote_port, 5000);
    ASSERT_EQ(hellos.received.size(), 1U);
    EXPECT_EQ(hellos.received[0].first, peer);

    registry().remove_traversal_response_handler(7);
    arrive(udp_traversal_request_response(7, 0, 0x0100000A, 5000));
    EXPECT_EQ(answers.received.size(), 1U);
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(demultiplexer, answers_a_requesters_hello_that_nobody_waits_for_and_drops_an_unexpected_answer) {
    arrive(udp_traversal_hello(21, "remote-peer-0001", hello_side::answering));
    EXPECT_TRUE(link.sent.empty());

    arrive(udp_traversal_hello(21, "remote-peer-0001", hello_side::requesting));
    ASSERT_EQ(link.sent.size(), 1U);
    EXPECT_EQ(link.sent[0].first, peer);
    udp_traversal_hello answer;
    answer.decode(link.sent[0].second);
    EXPECT_EQ(answer.id, command_id::udp_traversal_hello);
    EXPECT_EQ(answer.sequence, 21U);
    EXPECT_EQ(answer.flag, hello_side::answering);

    // A strategy that waits for the sequence gets the hello instead.
    recording_handler<udp_traversal_hello> waiting;
    registry().set_traversal_hello_handler(21, waiting);
    arrive(udp_traversal_hello(21, "remote-peer-0001", hello_side::requesting));
    EXPECT_EQ(waiting.received.size(), 1U);
    EXPECT_EQ(link.sent.size(), 1U);
}

TEST_F(demultiplexer, passes_a_tcp_broker_command_from_an_sn_of_this_node_to_the_disposer_as_a_plain_tcp_request) {
    std::vector<std::string> commands;
    const tcp_broker_command command(5, 0, "requester-000001", 0x0300000A, 6000);
    registry().set_broker_disposer(std::make_unique<recording_disposer>(commands));
    arrive(command); // nothing says yet that the sender is an SN of this node
    registry().set_sn_sender_check([](ip_endpoint sender) { return sender == peer; });
    arrive(command);
    EXPECT_THAT(commands, testing::ElementsAre("requester-000001 10.0.0.3:6000 5 0 0 0"));
}

} // namespace
} // namespace vantrel
