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

/// Keeps the reliable-UDP packets that the node sends, as their id bytes.
class packet_catcher final : public datagram_link {
public:
    int send_to(const_bytes datagram, ip_endpoint /*destination*/) override {
        constexpr std::size_t id_offset = udp_socket::channel_size + 2;
        if (datagram.size() > id_offset) ids.push_back(datagram[id_offset]);
        return static_cast<int>(datagram.size());
    }

    std::vector<std::uint8_t> ids;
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

} // namespace
} // namespace vantrel
