#include "support/hex.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/ptl_stat.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/wire/handshake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

using test::byte_vector;
using test::hex;
using testing::ElementsAre;
using testing::IsEmpty;

const ip_endpoint destination{{{192, 0, 2, 7}}, 5678};

/// Takes the shared port's datagrams in place of the socket.
class captured_link final : public datagram_link {
public:
    int send_to(const_bytes datagram, ip_endpoint to) override {
        EXPECT_EQ(to, destination);
        sent.emplace_back(datagram.begin(), datagram.end());
        return static_cast<int>(datagram.size());
    }

    std::vector<byte_vector> sent;
};

class counting_handler final : public iudp_data_handler {
public:
    explicit counting_handler(bool& deleted) : deleted_(deleted) {}
    counting_handler(const counting_handler&) = delete;
    counting_handler& operator=(const counting_handler&) = delete;
    ~counting_handler() override { deleted_ = true; }

    void on_datagram(ip_endpoint /*sender*/, udp_channel /*channel*/, const_bytes payload,
                     cipher_type /*cipher*/) override {
        payloads.emplace_back(payload.begin(), payload.end());
    }

    std::vector<byte_vector> payloads;

private:
    bool& deleted_;
};

class udp_sender_test : public testing::Test {
protected:
    void TearDown() override {
        replace_datagram_link(nullptr);
        destroy_udp_sender();
    }

    void create_sender() {
        auto made = std::make_unique<counting_handler>(handler_deleted);
        handler = made.get();
        create_udp_sender(std::move(made));
    }

    using counts = std::pair<std::uint64_t, std::uint64_t>;

    /// Since the test began.
    counts sent_counters() const {
        const ptl_stat& counters = ptl_stat::instance();
        return {counters.value(counter::packets_send) - initial_.first,
                counters.value(counter::bytes_send) - initial_.second};
    }

    const counts initial_{ptl_stat::instance().value(counter::packets_send),
                          ptl_stat::instance().value(counter::bytes_send)};
    captured_link link;
    bool handler_deleted = false;
    counting_handler* handler = nullptr;
};

TEST_F(udp_sender_test, without_a_sender_nothing_is_sent_or_counted) {
    replace_datagram_link(&link);
    EXPECT_EQ(send_udp_packet(destination, bytes_of("abc"), cipher_type::plain), -1);
    EXPECT_EQ(send_udt_cmd(udt_cmd_keepalive(), destination, cipher_type::plain), -1);
    EXPECT_EQ(send_extra_cmd(handshake(), destination, cipher_type::plain), -1);
    EXPECT_THAT(link.sent, IsEmpty());
    EXPECT_EQ(sent_counters(), counts(0, 0));
}

TEST_F(udp_sender_test, every_packet_goes_to_channel_8080_and_counts_whatever_the_socket_says) {
    create_sender();
    replace_datagram_link(&link);
    EXPECT_EQ(send_udp_packet(destination, bytes_of("abc"), cipher_type::plain), 3);
    EXPECT_THAT(link.sent, ElementsAre(hex("901F 616263")));
    EXPECT_EQ(sent_counters(), counts(1, 3));

    // The shared port is not open, so the socket refuses it.
    replace_datagram_link(nullptr);
    EXPECT_EQ(send_udp_packet(destination, bytes_of("defg"), cipher_type::plain), 4);
    EXPECT_EQ(sent_counters(), counts(2, 7));
}

TEST_F(udp_sender_test, commands_are_encoded_with_this_nodes_sender_tag) {
    create_sender();
    replace_datagram_link(&link);
    set_local_peer_id("AB");
    EXPECT_EQ(send_udt_cmd(udt_cmd_keepalive(), destination, cipher_type::plain), 1);
    set_local_peer_id("A");
    EXPECT_EQ(send_udt_cmd(udt_cmd_keepalive(), destination, cipher_type::plain), 1);
    EXPECT_EQ(send_extra_cmd(handshake(handshake_role::application, 0, 0, 7), destination, cipher_type::plain), 1);
    ASSERT_EQ(link.sent.size(), 3U);
    // channel, version 10000, id 104, both connection ids, then the tag
    EXPECT_EQ(link.sent[0], hex("901F 1027 68 0000 0000 52040000"));
    EXPECT_EQ(link.sent[1], hex("901F 1027 68 0000 0000 41000000"));
    EXPECT_EQ(local_sender_tag(), 0x41U);
    EXPECT_EQ(link.sent[2].size(), 2 + handshake::wire_size);
    EXPECT_EQ(byte_vector(link.sent[2].begin(), link.sent[2].begin() + 5), hex("901F 204E 0A"));
}

TEST_F(udp_sender_test, a_command_too_long_for_1480_bytes_is_not_sent) {
    create_sender();
    replace_datagram_link(&link);
    const byte_vector payload(1480, 'd');
    udt_cmd_data data;
    data.set_payload(payload);
    EXPECT_EQ(send_udt_cmd(data, destination, cipher_type::plain), -1);
    EXPECT_THAT(link.sent, IsEmpty());
    EXPECT_EQ(sent_counters(), counts(0, 0));
}

TEST_F(udp_sender_test, the_sender_owns_channel_8080_and_its_handler_until_destroyed) {
    create_sender();
    bool second_deleted = false;
    create_udp_sender(std::make_unique<counting_handler>(second_deleted)); // a sender exists: dropped
    EXPECT_TRUE(second_deleted);
    EXPECT_FALSE(handler_deleted);

    EXPECT_TRUE(deliver_datagram(hex("901F 78"), {{{127, 0, 0, 1}}, 9}));
    EXPECT_THAT(handler->payloads, ElementsAre(hex("78")));

    destroy_udp_sender();
    EXPECT_TRUE(handler_deleted);
    EXPECT_FALSE(deliver_datagram(hex("901F 78"), {{{127, 0, 0, 1}}, 9}));
    udp_socket successor;
    EXPECT_TRUE(successor.bind(udp_channel::transfer));
    EXPECT_EQ(send_udp_packet(destination, bytes_of("abc"), cipher_type::plain), -1);
}

} // namespace
} // namespace vantrel
