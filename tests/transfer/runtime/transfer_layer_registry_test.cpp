#include "transfer/runtime/transfer_layer_registry.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

struct recording_handler final : udp_cmd_handler<udt_cmd_data> {
    void handle(ip_endpoint /*sender*/, const udt_cmd_data& /*packet*/) override { ++calls; }
    int calls = 0;
};

constexpr ip_address peer_ip{{10, 0, 0, 2}};

connection_key key(std::uint16_t own, std::uint16_t peer, std::uint32_t tag, ip_address ip = peer_ip) {
    return {.own_id = own, .peer_id = peer, .peer_ip = ip, .peer_tag = tag};
}

class registry : public testing::Test {
protected:
    registry() { transfer_layer_registry::create(); }
    ~registry() override { transfer_layer_registry::destroy(); }

    transfer_layer_registry& it() { return *transfer_layer_registry::instance(); }
};

TEST(connection_key, orders_by_tag_then_address_then_peer_id_then_own_id) {
    const std::vector ordered{key(9, 9, 1, {{200, 0, 0, 0}}),
                              key(9, 9, 2, {{1, 0, 0, 0}}),
                              key(9, 9, 2, {{2, 0, 0, 0}}),
                              key(9, 1, 3),
                              key(9, 2, 3),
                              key(1, 5, 3),
                              key(2, 5, 3)};
    EXPECT_TRUE(std::ranges::is_sorted(ordered)) << "keys out of order";
    EXPECT_EQ(key(1, 2, 3), key(1, 2, 3));
}

TEST(connection_key, is_read_from_a_packet_as_its_receiver_sees_it) {
    udt_cmd_data packet;
    packet.sender_conn_id = 7;
    packet.receiver_conn_id = 4;
    packet.sender_tag = 0xABCD;
    EXPECT_EQ(connection_key::of(packet, peer_ip), key(4, 7, 0xABCD));
}

TEST_F(registry, keeps_the_last_handler_set_under_a_key_and_ignores_removing_an_absent_one) {
    recording_handler first, second;
    it().set_data_handler(key(1, 2, 3), first);
    it().set_data_handler(key(1, 2, 3), second);
    EXPECT_EQ(it().handlers<udt_cmd_data>().find(key(1, 2, 3)), &second);

    it().remove_data_handler(key(5, 5, 5));
    EXPECT_EQ(it().handlers<udt_cmd_data>().find(key(1, 2, 3)), &second);
    it().remove_data_handler(key(1, 2, 3));
    EXPECT_EQ(it().handlers<udt_cmd_data>().find(key(1, 2, 3)), nullptr);
}

TEST(registry_lifetime, is_gone_after_destroy_and_a_second_destroy_does_nothing) {
    transfer_layer_registry::create();
    EXPECT_NE(transfer_layer_registry::instance(), nullptr);
    transfer_layer_registry::destroy();
    EXPECT_EQ(transfer_layer_registry::instance(), nullptr);
    transfer_layer_registry::destroy();
}

TEST_F(registry, counts_connection_ids_round_through_zero_and_spaces_initial_sequences) {
    std::uint16_t last = transfer_layer_registry::next_udt_conn_id();
    bool wrapped = false;
    for (int i = 0; i < 65536; ++i) {
        const std::uint16_t next = transfer_layer_registry::next_udt_conn_id();
        EXPECT_EQ(next, static_cast<std::uint16_t>(last + 1));
        wrapped = wrapped || (last == 65535 && next == 0);
        last = next;
    }
    EXPECT_TRUE(wrapped);

    const seq32 first = transfer_layer_registry::next_initial_sequence();
    EXPECT_EQ(transfer_layer_registry::next_initial_sequence() - first, 64000);
    const std::uint32_t sequence = transfer_layer_registry::next_sequence();
    EXPECT_EQ(transfer_layer_registry::next_sequence(), sequence + 1);
}

} // namespace
} // namespace vantrel
