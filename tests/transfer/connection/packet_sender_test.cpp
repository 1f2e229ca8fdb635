#include "overlay/common/uniq_id_generator.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/servers/server_dials.h"
#include "overlay/servers/server_sn_session.h"
#include "support/adapter_fixture.h"
#include "support/signalling_cases.h"
#include "transfer/connection/packet_sender.h"
#include "transfer/plugin/p2p_transfer_layer.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/ptl_stat.h"
#include "transfer/wire/transfer_commands.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t app_id = 10007;

class packet_sending : public test::adapter_fixture {
protected:
    packet_sending() {
        ptl_stat::instance().reset(0);
        set_local_peer_id("LOCALPEER0000001");
        set_udp_enabled(false);
        destination.peer_id = "REMOTEPEER000002";
        destination.field_id = {3, 12, 7};
        destination.level = 1;
    }
    ~packet_sending() override {
        packet_sender_manager::destroy();
        ServerSnSession::Destroy();
        ZrP2pNetworkInterface::Destroy();
        UniqIDGenerator::destroy();
        run_until_idle();
    }

    static void know_server_sns(const std::vector<overlay::netid>& servers) {
        test::store_servers(servers, {});
        ServerSnSession::Instance();
        ZrP2pNetworkInterface::Instance();
    }

    void send(std::string_view data) {
        auto sender = std::make_unique<packet_sender>(dials.maker());
        packet_sender& sending = *sender;
        packet_sender_manager::instance().add(std::move(sender));
        sending.send(destination, app_id, data.data(), static_cast<std::int32_t>(data.size()));
    }

    /// The relayed packet that the `index`th dial carried, once it has come.
    std::optional<relay_packet_from_source> heard_at(std::size_t index) {
        std::optional<std::string> payload;
        if (!run_until([&] { return dials.made.size() > index && (payload = dials.made[index].next_payload()); }))
            return std::nullopt;
        relay_packet_from_source packet;
        packet.decode(bytes_of(*payload));
        return packet;
    }

    static std::string answer(std::uint32_t sequence, std::uint8_t result) {
        return std::string(text_of(test::encoded(relay_packet_resp_to_source(sequence, result))));
    }

    static std::size_t senders() { return packet_sender_manager::instance().size(); }
    static std::pair<std::uint64_t, std::uint64_t> counted() {
        return {ptl_stat::instance().value(counter::relay_packet_all),
                ptl_stat::instance().value(counter::relay_packet_succ)};
    }

    net_address destination;
    test::server_dials dials;
};

std::pair<std::uint64_t, std::uint64_t> sent_and_delivered(std::uint64_t sent, std::uint64_t delivered) {
    return {sent, delivered};
}

TEST_F(packet_sending, names_the_destination_and_counts_a_success_only_for_result_0) {
    know_server_sns({test::server_at(1)});
    for (const std::uint8_t result : {std::uint8_t{0}, std::uint8_t{1}}) {
        const std::size_t dial = dials.made.size();
        send("hi");
        const auto packet = heard_at(dial);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->source_peer_id, "LOCALPEER0000001");
        EXPECT_EQ(packet->dest_peer_id, "REMOTEPEER000002");
        EXPECT_EQ(packet->dest_field_id, "3.12.7") << "every field, whatever the level";
        EXPECT_EQ(packet->data, "d2:aii10007e2:da2:hie");
        EXPECT_EQ(senders(), 1U);

        dials.made.back().answer(answer(packet->sequence, result));
        ASSERT_TRUE(run_until([] { return senders() == 0; }));
    }
    EXPECT_EQ(counted(), sent_and_delivered(2, 1));
    EXPECT_EQ(dials.made.front().port, 8001) << "TCP while UDP does not get through";
}

TEST_F(packet_sending, takes_an_answer_that_arrives_in_two_pieces) {
    know_server_sns({test::server_at(1)});
    send("x");
    const auto packet = heard_at(0);
    ASSERT_TRUE(packet);
    commandsessionpacked packed(9, answer(packet->sequence, 0));
    const test::byte_vector bytes = encode_server_sn_command(packed);
    dials.made[0].streams.second->write(const_bytes(bytes).first(5));
    run_until_idle();
    EXPECT_EQ(senders(), 1U);
    dials.made[0].streams.second->write(const_bytes(bytes).subspan(5));
    ASSERT_TRUE(run_until([] { return senders() == 0; }));
    EXPECT_EQ(counted(), sent_and_delivered(1, 1));
}

TEST_F(packet_sending, carries_64512_bytes_and_refuses_64513_without_a_trace) {
    know_server_sns({test::server_at(1)});
    const std::string longest(packet_sender::max_data_length, 'd');
    send(longest);
    const auto packet = heard_at(0);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->data, "d2:aii10007e2:da64512:" + longest + "e");

    const std::string too_long(packet_sender::max_data_length + 1, 'd');
    p2p_transfer_layer::send_packet(destination, app_id, too_long.data(), static_cast<std::int32_t>(too_long.size()));
    p2p_transfer_layer::send_packet(destination, app_id, too_long.data(), -1);
    run_until_idle();
    EXPECT_EQ(dials.made.size(), 1U);
    EXPECT_EQ(senders(), 1U) << "only the first";
    EXPECT_EQ(counted().first, 1U);
}

TEST_F(packet_sending, moves_on_to_the_next_server_sn_and_ends_after_the_last) {
    know_server_sns({test::server_at(1), test::server_at(2)});
    dials.failing = 1;
    send("x");
    const auto packet = heard_at(1);
    ASSERT_TRUE(packet);
    EXPECT_EQ(dials.made[0].peer_id, "SERVER1");
    EXPECT_EQ(dials.made[1].peer_id, "SERVER2");
    dials.made[1].answer(answer(packet->sequence, 0));
    ASSERT_TRUE(run_until([] { return senders() == 0; }));
    EXPECT_EQ(counted(), sent_and_delivered(1, 1));

    dials.failing = 2;
    send("x");
    ASSERT_TRUE(run_until([] { return senders() == 0; }));
    EXPECT_EQ(dials.made.size(), 4U);
    EXPECT_EQ(counted(), sent_and_delivered(2, 1));
}

TEST_F(packet_sending, without_a_server_sn_the_sender_goes_at_once) {
    know_server_sns({});
    send("x");
    EXPECT_EQ(senders(), 0U);
    EXPECT_TRUE(dials.made.empty());
}

// Each server SN has its own 30 s for the answer, counted from when the packet has gone to it, and a packet of its own.
TEST_F(packet_sending, waits_30s_for_each_server_sns_answer) {
    know_server_sns({test::server_at(1), test::server_at(2)});
    send("x");
    const auto first = heard_at(0);
    ASSERT_TRUE(first);
    advance(20s);
    dials.stalling = 1;
    dials.made[0].streams.second->shut_down();
    ASSERT_TRUE(run_until([&] { return dials.made.size() == 2; }));
    advance(15s);
    EXPECT_EQ(senders(), 1U) << "the first server SN's time is over";
    dials.made[1].streams.first->limit_sends(test::memory_stream_end::unlimited);
    const auto second = heard_at(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence, first->sequence + 1) << "each server SN gets the packet under a sequence of its own";
    advance(29s);
    EXPECT_EQ(senders(), 1U);
    advance(1s);
    EXPECT_EQ(senders(), 0U);
    EXPECT_EQ(counted(), sent_and_delivered(1, 0));
}

} // namespace
} // namespace vantrel
