#include "foundation/base/little_endian.h"
#include "transfer/runtime/ptl_stat.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/udt/simplified_udt_socket.h"
#include "udt_link_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <random>
#include <type_traits>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::ElementsAre;

constexpr ip_endpoint node_a = udp_network::node_a;
constexpr ip_endpoint node_b = udp_network::node_b;
constexpr std::uint32_t full_payload = 1377;
constexpr std::uint16_t hand_played_id = 77;

/// A packet as the component sent it, behind the channel number and unscrambled.
struct wire_packet {
    milliseconds time;
    ip_endpoint to;
    std::vector<std::uint8_t> bytes;

    packet_id id() const { return static_cast<packet_id>(bytes[2]); }

    template <class Packet>
    Packet as() const {
        Packet packet = [this] {
            if constexpr (std::is_same_v<Packet, udt_cmd_s_syn>)
                return udt_cmd_s_syn(id());
            else
                return Packet();
        }();
        packet.decode(bytes);
        return packet;
    }
};

packet_id request_id_of(engine_kind kind) {
    return kind == engine_kind::ex_simplified ? packet_id::ex_s_syn : packet_id::s_syn;
}

/// Node A's device talks to node B. Where the test plays one of the two nodes by hand, the link drops what goes to
/// that node, and the test reads it from the record and answers with packets of its own.
class simplified_udt_test : public udt_link_fixture {
protected:
    // Beyond 30 seconds, so that a connection that never set its last receive time would soon count as lost.
    simplified_udt_test() : udt_link_fixture(1, {}, 100s) {
        network.observe([this](const_bytes datagram, ip_endpoint to) {
            std::array<std::uint8_t, 4320> room{};
            if (const auto packet = udt_packet_bytes(datagram, room); packet && packet->size() > 2)
                wire_.push_back({clock.uptime(), to, {packet->begin(), packet->end()}});
        });
    }

    std::vector<wire_packet> sent(ip_endpoint to, packet_id id) const {
        std::vector<wire_packet> found;
        for (const wire_packet& packet : wire_)
            if (packet.to == to && packet.id() == id) found.push_back(packet);
        return found;
    }
    template <class Packet>
    std::vector<Packet> sent_as(ip_endpoint to, packet_id id) const {
        std::vector<Packet> found;
        for (const wire_packet& packet : sent(to, id)) found.push_back(packet.as<Packet>());
        return found;
    }
    void forget_sent() { wire_.clear(); }

    /// Hands `packet` to the component as if `from` had sent it.
    void inject(ip_endpoint from, const udt_cmd& packet) {
        std::vector<std::uint8_t> datagram(udt_cmd::max_encoded_size);
        datagram[0] = 0x90; // channel 8080
        datagram[1] = 0x1F;
        const std::uint32_t size = packet.encode(mutable_bytes(datagram).subspan(2), local_sender_tag());
        datagram.resize(2 + size);
        EXPECT_TRUE(deliver_datagram(datagram, from));
        run_until_idle();
    }

    /// Addressed from the node that the test plays to the device of node A.
    template <class Packet>
    Packet to_device(Packet packet) const {
        packet.sender_conn_id = 0;
        packet.receiver_conn_id = device_id_;
        return packet;
    }

    /// Node A's device of `kind`, connected to a node B that the test plays, which answers after `answer_after`:
    /// the device's first round-trip sample.
    std::unique_ptr<asyn_tcp_device> connect_to_played_peer(engine_kind kind, milliseconds answer_after = 100ms) {
        network.block(node_b);
        auto device = make_device(kind);
        connect(*device);
        const auto requests = sent_as<udt_cmd_s_syn>(node_b, request_id_of(kind));
        EXPECT_EQ(requests.size(), 1U);
        device_id_ = requests.at(0).sender_conn_id;
        run_for(answer_after);
        inject(node_b, to_device(udt_cmd_s_syn(request_id_of(kind), udt_cmd_s_syn::flag_kind::answer, seq32(0),
                                               requests.at(0).sequence)));
        EXPECT_EQ(connect_result(), io_result{});
        forget_sent();
        return device;
    }

    /// Asks node B, which the test leaves alone, for a connection as a hand-played node A.
    void request_from_played_peer(packet_id id, udt_cmd_s_syn::flag_kind flag = udt_cmd_s_syn::flag_kind::request) {
        network.block(node_a);
        udt_cmd_s_syn request(id, flag, seq32(7), seq32(0));
        request.sender_conn_id = hand_played_id;
        inject(node_a, request);
    }
    void acknowledge_as_played_peer(seq32 sequence) {
        udt_cmd_s_ack ack;
        ack.sender_conn_id = hand_played_id;
        ack.ack_sequence = sequence;
        inject(node_a, ack);
    }

    void data_to_device(std::uint32_t packet_sequence, std::string_view payload) {
        auto data = to_device(udt_cmd_s_data());
        data.sequence = seq32(packet_sequence + 1);
        data.packet_sequence = packet_sequence;
        data.set_payload(bytes_of(payload));
        inject(node_b, data);
    }
    void ack_to_device(seq32 sequence) {
        auto ack = to_device(udt_cmd_s_ack());
        ack.ack_sequence = sequence;
        inject(node_b, ack);
    }

    static std::size_t pending_passive_devices() {
        return transfer_layer_registry::instance()->pending_passive_device_count();
    }

    /// The bytes that a completed receive brought.
    static std::string received(const asyn_io_operation& operation) {
        return std::string(text_of(operation.transferred()));
    }

private:
    std::vector<wire_packet> wire_;
    std::uint16_t device_id_ = 0;
};

// Opening.

class request_ids : public simplified_udt_test, public testing::WithParamInterface<engine_kind> {};

TEST_P(request_ids, the_request_names_the_kind_and_the_answering_side_is_made_to_match) {
    const engine_kind kind = GetParam();
    const packet_id id = request_id_of(kind);
    auto device = make_device(kind);
    connect(*device);
    ASSERT_TRUE(run_until([&] { return connect_result().has_value() && !accepted.empty(); }, 10s));
    EXPECT_EQ(connect_result(), io_result{});

    const auto requests = sent_as<udt_cmd_s_syn>(node_b, id);
    const auto answers = sent_as<udt_cmd_s_syn>(node_a, id);
    ASSERT_EQ(requests.size(), 1U);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(requests[0].flag, udt_cmd_s_syn::flag_kind::request);
    EXPECT_EQ(answers[0].flag, udt_cmd_s_syn::flag_kind::answer);
    EXPECT_EQ(answers[0].receiver_conn_id, requests[0].sender_conn_id);
    const packet_id other = id == packet_id::s_syn ? packet_id::ex_s_syn : packet_id::s_syn;
    EXPECT_TRUE(sent(node_a, other).empty());
    EXPECT_TRUE(sent(node_b, other).empty());

    ASSERT_EQ(accepted.size(), 1U);
    if (kind == engine_kind::simplified)
        EXPECT_NE(dynamic_cast<simplified_udt_socket*>(accepted[0].get()), nullptr);
    else
        EXPECT_NE(dynamic_cast<ex_simplified_udt_socket*>(accepted[0].get()), nullptr);
    EXPECT_EQ(pending_passive_devices(), 0U);
}

INSTANTIATE_TEST_SUITE_P(kinds, request_ids, testing::Values(engine_kind::simplified, engine_kind::ex_simplified),
                         [](const testing::TestParamInfo<engine_kind>& named) {
                             return named.param == engine_kind::simplified ? "id_110" : "id_115";
                         });

TEST_F(simplified_udt_test, the_answering_side_connects_only_on_an_acknowledgement_of_its_initial_sequence) {
    request_from_played_peer(packet_id::s_syn);
    const auto answers = sent_as<udt_cmd_s_syn>(node_a, packet_id::s_syn);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].flag, udt_cmd_s_syn::flag_kind::answer);
    EXPECT_EQ(answers[0].sequence, seq32(0));
    EXPECT_EQ(answers[0].ack_sequence, seq32(7));
    EXPECT_EQ(answers[0].receiver_conn_id, hand_played_id);

    acknowledge_as_played_peer(seq32(1));
    EXPECT_TRUE(accepted.empty());
    EXPECT_EQ(pending_passive_devices(), 1U);

    acknowledge_as_played_peer(seq32(0));
    ASSERT_EQ(accepted.size(), 1U);
    EXPECT_EQ(pending_passive_devices(), 0U);

    // Connected long after the last request arrived, it counts its silence from the connection on.
    asyn_io_operation& reading = room_for(16);
    accepted[0]->recv(reading);
    run_for(10s);
    EXPECT_FALSE(has_completed(reading));
}

TEST_F(simplified_udt_test, an_unanswered_request_is_sent_six_times_and_fails_with_21370009) {
    network.block(node_b);
    auto device = make_device(engine_kind::simplified);
    const milliseconds began = clock.uptime();
    connect(*device);
    ASSERT_TRUE(run_until([&] { return connect_result().has_value(); }, 60s));
    EXPECT_EQ(connect_result()->error, 21370009U);
    EXPECT_GT(clock.uptime() - began, 17900ms);
    EXPECT_LE(clock.uptime() - began, 18000ms);

    const auto requests = sent(node_b, packet_id::s_syn);
    ASSERT_EQ(requests.size(), 6U);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_GT(requests[i].time - requests[i - 1].time, 2900ms);
        EXPECT_LE(requests[i].time - requests[i - 1].time, 3000ms);
    }
}

enum class passive_failure { unacknowledged, reset };

class pending_answering_side : public simplified_udt_test, public testing::WithParamInterface<passive_failure> {};

TEST_P(pending_answering_side, that_fails_is_removed_by_the_registry) {
    request_from_played_peer(packet_id::ex_s_syn);
    EXPECT_EQ(pending_passive_devices(), 1U);
    if (GetParam() == passive_failure::unacknowledged) {
        run_for(32900ms);
        EXPECT_EQ(pending_passive_devices(), 1U);
        run_for(100ms);
        EXPECT_EQ(sent(node_a, packet_id::ex_s_syn).size(), 11U);
    } else {
        udt_cmd_s_reset reset;
        reset.sender_conn_id = hand_played_id;
        inject(node_a, reset);
    }
    EXPECT_EQ(pending_passive_devices(), 0U);
}

INSTANTIATE_TEST_SUITE_P(ways, pending_answering_side,
                         testing::Values(passive_failure::unacknowledged, passive_failure::reset),
                         [](const testing::TestParamInfo<passive_failure>& named) {
                             return named.param == passive_failure::reset ? "on_a_reset" : "after_eleven_answers";
                         });

TEST_F(simplified_udt_test, only_a_request_makes_an_answering_side) {
    request_from_played_peer(packet_id::s_syn, udt_cmd_s_syn::flag_kind::answer);
    EXPECT_EQ(pending_passive_devices(), 0U);
    EXPECT_TRUE(sent(node_a, packet_id::s_syn).empty());
}

TEST_F(simplified_udt_test, a_device_connects_once_and_never_to_a_text_that_is_no_address) {
    auto nowhere = make_device(engine_kind::simplified);
    asyn_io_operation& refused = room_for(0);
    nowhere->connect(refused, "peer.example", node_b.port, 0);
    run_until_idle();
    ASSERT_TRUE(has_completed(refused));
    EXPECT_EQ(refused.get_result().error, 21370009U);
    EXPECT_TRUE(sent(node_b, packet_id::s_syn).empty());

    auto device = make_device(engine_kind::simplified);
    connect(*device);
    ASSERT_TRUE(run_until([&] { return connect_result().has_value(); }, 10s));
    asyn_io_operation& again = room_for(0);
    device->connect(again, ip_to_string(node_b.ip), node_b.port, 0);
    run_until_idle();
    ASSERT_TRUE(has_completed(again));
    EXPECT_EQ(again.get_result().error, 10003U);
    EXPECT_EQ(sent(node_b, packet_id::s_syn).size(), 1U);
}

// Sending.

TEST_F(simplified_udt_test, a_write_goes_out_at_once_in_packets_of_up_to_1377_bytes) {
    auto device = connect_to_played_peer(engine_kind::simplified);
    std::string content(3000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    asyn_io_operation& writing = carrying(content);
    device->send(writing);
    run_until_idle();
    ASSERT_TRUE(has_completed(writing));
    EXPECT_EQ(writing.get_result(), (io_result{0, 3000}));

    const auto data = sent(node_b, packet_id::s_data);
    ASSERT_EQ(data.size(), 3U);
    std::string carried;
    std::vector<std::uint32_t> lengths, sequences, packet_sequences;
    for (const wire_packet& packet : data) {
        const auto decoded = packet.as<udt_cmd_s_data>();
        EXPECT_EQ(packet.bytes.size(), udt_cmd_s_data::overhead + decoded.data_len);
        lengths.push_back(decoded.data_len);
        sequences.push_back(decoded.sequence.value);
        packet_sequences.push_back(decoded.packet_sequence);
        carried += text_of(decoded.payload());
    }
    EXPECT_THAT(lengths, ElementsAre(1377U, 1377U, 246U));
    EXPECT_THAT(sequences, ElementsAre(1U, 2U, 3U));
    EXPECT_THAT(packet_sequences, ElementsAre(0U, 1U, 2U));
    EXPECT_EQ(carried, content);
}

// The host's counters are those of the full engine's devices: the simplified one also carries the component's own
// exchanges with server SNs.
TEST_F(simplified_udt_test, its_bytes_are_not_counted_as_the_hosts) {
    constexpr std::array host_counters{counter::packets_from_user, counter::bytes_from_user, counter::packets_to_user,
                                       counter::bytes_to_user};
    const auto values = [&] {
        std::vector<std::uint64_t> read;
        for (const counter which : host_counters) read.push_back(ptl_stat::instance().value(which));
        return read;
    };
    auto device = connect_to_played_peer(engine_kind::simplified);
    const auto before = values();
    asyn_io_operation& writing = carrying("out");
    device->send(writing);
    data_to_device(0, "in");
    asyn_io_operation& reading = room_for(8);
    device->recv(reading);
    run_until_idle();
    ASSERT_TRUE(has_completed(writing) && has_completed(reading));
    EXPECT_EQ(received(reading), "in");
    EXPECT_EQ(values(), before);
}

TEST_F(simplified_udt_test, beyond_500_packets_in_flight_a_write_waits_for_the_next_acknowledgement) {
    auto device = connect_to_played_peer(engine_kind::simplified);
    asyn_io_operation& first = carrying(std::string(std::size_t{501} * full_payload, 'x'));
    device->send(first);
    run_until_idle();
    ASSERT_TRUE(has_completed(first));
    ASSERT_EQ(sent(node_b, packet_id::s_data).size(), 501U);

    asyn_io_operation& waiting = carrying("y");
    device->send(waiting);
    run_for(100ms);
    EXPECT_FALSE(has_completed(waiting));

    ack_to_device(seq32(9999)); // a number that nothing in flight carries changes nothing
    EXPECT_FALSE(has_completed(waiting));
    ack_to_device(seq32(1));
    ASSERT_TRUE(has_completed(waiting));
    EXPECT_EQ(waiting.get_result(), (io_result{0, 1}));
}

// Which gap follows resend i (0: the first sending) while no fresh packet is acknowledged: twice the round-trip
// timeout, and from the eleventh resend on, twice as long again at each.
std::uint32_t back_off_after(std::size_t resends) {
    return resends <= 10 ? 2 : 2U << (resends - 10);
}

TEST_F(simplified_udt_test, a_lost_packet_is_resent_with_a_back_off_that_a_fresh_acknowledgement_resets) {
    // One sample of 100 ms: a timeout of 100 ms, checked at every tick of the fast wheel.
    auto device = connect_to_played_peer(engine_kind::simplified, 100ms);
    device->send(carrying("lost"));
    constexpr std::size_t resends = 15;
    ASSERT_TRUE(run_until([&] { return sent(node_b, packet_id::s_data).size() == resends + 1; }, 30s));
    const auto sendings = sent(node_b, packet_id::s_data);
    for (std::size_t i = 0; i < resends; ++i) {
        SCOPED_TRACE(testing::Message() << "gap after sending " << i);
        const auto gap = sendings[i + 1].time - sendings[i].time;
        EXPECT_GT(gap, back_off_after(i) * 100ms);
        EXPECT_LE(gap, back_off_after(i) * 100ms + 30ms);
        EXPECT_EQ(sendings[i + 1].bytes, sendings[0].bytes) << "resent unchanged";
    }

    // A fresh packet acknowledged: the back-off is 2 again, and the rto now 412 ms after a second sample of 100 ms.
    device->send(carrying("fresh"));
    const seq32 fresh = sent(node_b, packet_id::s_data).back().as<udt_cmd_s_data>().sequence;
    run_for(100ms);
    ack_to_device(fresh);
    const milliseconds last_resend = sendings.back().time;
    ASSERT_TRUE(run_until([&] { return sent(node_b, packet_id::s_data).size() == resends + 3; }, 30s));
    EXPECT_LE(sent(node_b, packet_id::s_data).back().time - last_resend, 824ms + 30ms);
}

// Receiving.

struct arrival_case {
    const char* name;
    engine_kind kind;
    std::string delivered;
};

void PrintTo(const arrival_case& test, std::ostream* out) {
    *out << test.name;
}

class arrivals : public simplified_udt_test, public testing::WithParamInterface<arrival_case> {};

// Packets come early, late, twice and too far ahead. Each is acknowledged on arrival, a repeated one again, but
// none is delivered twice.
TEST_P(arrivals, every_packet_is_acknowledged_and_delivered_once) {
    auto device = connect_to_played_peer(GetParam().kind);
    const std::vector<std::pair<std::uint32_t, std::string_view>> arriving = {{500, "z"}, {3, "d"}, {1, "b"}, {2, "c"},
                                                                              {1, "b"},   {0, "a"}, {0, "a"}, {2, "c"}};
    for (const auto& [packet_sequence, payload] : arriving) data_to_device(packet_sequence, payload);

    std::vector<std::uint32_t> acknowledged;
    for (const udt_cmd_s_ack& ack : sent_as<udt_cmd_s_ack>(node_b, packet_id::s_ack))
        acknowledged.push_back(ack.ack_sequence.value);
    EXPECT_THAT(acknowledged, ElementsAre(4U, 2U, 3U, 2U, 1U, 1U, 3U)) << "sequence = packet sequence + 1";

    asyn_io_operation& reading = room_for(64);
    device->recv(reading);
    run_until_idle();
    ASSERT_TRUE(has_completed(reading));
    EXPECT_EQ(received(reading), GetParam().delivered);
    asyn_io_operation& again = room_for(64);
    device->recv(again);
    run_until_idle();
    EXPECT_FALSE(has_completed(again));
}

INSTANTIATE_TEST_SUITE_P(orders, arrivals,
                         testing::Values(arrival_case{"in_packet_order", engine_kind::simplified, "abcd"},
                                         arrival_case{"in_arrival_order", engine_kind::ex_simplified, "dbca"}),
                         [](const testing::TestParamInfo<arrival_case>& named) {
                             return std::string(named.param.name);
                         });

// Failures.

TEST_F(simplified_udt_test, a_reset_fails_the_connection_with_21370013_after_the_bytes_that_came_before) {
    auto device = make_device(engine_kind::simplified);
    connect(*device);
    ASSERT_TRUE(run_until([&] { return !accepted.empty(); }, 10s));
    asyn_io_operation& writing = carrying("xy");
    device->send(writing);
    run_for(200ms);
    ASSERT_TRUE(has_completed(writing));
    device->close();
    run_for(200ms);
    ASSERT_EQ(sent(node_a, packet_id::s_reset).size(), 0U);
    ASSERT_EQ(sent(node_b, packet_id::s_reset).size(), 1U);

    asyn_tcp_device& peer = *accepted[0];
    asyn_io_operation& first = room_for(16);
    peer.recv(first);
    run_until_idle();
    ASSERT_TRUE(has_completed(first));
    EXPECT_EQ(first.get_result(), (io_result{0, 2}));
    EXPECT_EQ(received(first), "xy");

    asyn_io_operation& second = room_for(16);
    asyn_io_operation& sending = carrying("z");
    peer.recv(second);
    peer.send(sending);
    run_until_idle();
    ASSERT_TRUE(has_completed(second));
    ASSERT_TRUE(has_completed(sending));
    EXPECT_EQ(second.get_result().error, 21370013U);
    EXPECT_EQ(sending.get_result().error, 21370013U);
}

TEST_F(simplified_udt_test, an_unanswered_keep_alive_repeats_every_1500_ms_until_30000_ms_of_silence_fail) {
    auto device = connect_to_played_peer(engine_kind::simplified);
    const milliseconds connected = clock.uptime();
    asyn_io_operation& reading = room_for(16);
    device->recv(reading);

    run_for(5s);
    udt_cmd_s_keepalive heard;
    heard.sequence = seq32(9);
    inject(node_b, to_device(heard));
    const milliseconds last_heard = clock.uptime();
    const auto answer = sent_as<udt_cmd_s_ack>(node_b, packet_id::s_ack);
    ASSERT_EQ(answer.size(), 1U);
    EXPECT_EQ(answer[0].ack_sequence, seq32(9));

    ASSERT_TRUE(run_until([&] { return has_completed(reading); }, 60s));
    EXPECT_EQ(reading.get_result().error, 21370011U);
    EXPECT_GE(clock.uptime() - last_heard, 30000ms);
    EXPECT_LT(clock.uptime() - last_heard, 31500ms);

    const auto keep_alives = sent(node_b, packet_id::s_keepalive);
    ASSERT_GE(keep_alives.size(), 10U);
    EXPECT_GE(keep_alives[0].time - connected, 15000ms) << "sent once nothing went out for 15 s";
    EXPECT_LT(keep_alives[0].time - connected, 16500ms);
    for (std::size_t i = 1; i < keep_alives.size(); ++i) {
        EXPECT_EQ(keep_alives[i].time - keep_alives[i - 1].time, 1500ms);
        EXPECT_EQ(keep_alives[i].bytes, keep_alives[0].bytes) << "a repeat keeps the number";
    }
}

TEST_F(simplified_udt_test, a_keep_alive_has_a_number_of_its_own_so_its_acknowledgement_releases_no_data) {
    auto device = connect_to_played_peer(engine_kind::simplified);
    ASSERT_TRUE(run_until([&] { return !sent(node_b, packet_id::s_keepalive).empty(); }, 20s));
    const seq32 keep_alive = sent_as<udt_cmd_s_keepalive>(node_b, packet_id::s_keepalive)[0].sequence;

    device->send(carrying("data"));
    run_until_idle();
    const auto data = sent_as<udt_cmd_s_data>(node_b, packet_id::s_data);
    ASSERT_EQ(data.size(), 1U);
    EXPECT_EQ(data[0].sequence, keep_alive + 1);

    ack_to_device(keep_alive);
    ASSERT_TRUE(run_until([&] { return sent(node_b, packet_id::s_data).size() == 2; }, 5s)) << "still in flight";

    // The acknowledged keep-alive is done with: the next one is new.
    ack_to_device(data[0].sequence);
    ASSERT_TRUE(run_until([&] { return sent(node_b, packet_id::s_keepalive).size() >= 2; }, 20s));
    EXPECT_EQ(sent_as<udt_cmd_s_keepalive>(node_b, packet_id::s_keepalive).back().sequence, data[0].sequence + 1);
}

TEST_F(simplified_udt_test, an_end_that_has_failed_answers_no_keep_alive_so_that_its_peer_fails_too) {
    auto device = make_device(engine_kind::simplified);
    connect(*device);
    ASSERT_TRUE(run_until([&] { return !accepted.empty(); }, 10s));
    asyn_io_operation& reading = room_for(16);
    device->recv(reading);

    // Node A hears nothing and gives up, while node B still hears its keep-alives; then the link heals. The owner of
    // the failed device has not closed it yet.
    network.block(node_a);
    ASSERT_TRUE(run_until([&] { return has_completed(reading); }, 60s));
    EXPECT_EQ(reading.get_result().error, 21370011U);
    network.block(node_a, false);

    asyn_io_operation& peer_reading = room_for(16);
    accepted[0]->recv(peer_reading);
    ASSERT_TRUE(run_until([&] { return has_completed(peer_reading); }, 60s)) << "the peer waits for good";
    EXPECT_EQ(peer_reading.get_result().error, 21370011U);
}

// Random links: both directions at once, the tick count wrapping in the first two seconds and the data sequence
// within the first 150 packets.

/// Reports the peer reachable with the numbers of the connection fixed, which no strategy of the system does, so
/// that the sequence numbers can begin close to their wrap.
class keyed_strategy final : public udp_make_peer_reachable_strategy {
public:
    explicit keyed_strategy(seq32 initial_sequence) : initial_sequence_(initial_sequence) {}
    void report_to(udp_make_peer_reachable_event_handler& owner) { owner_ = &owner; }

    void start() override {
        const connection_key key{.own_id = transfer_layer_registry::next_udt_conn_id(),
                                 .peer_id = 0,
                                 .peer_ip = target().ip,
                                 .peer_tag = peer_id_hash(udt_link_fixture::peer_id)};
        if (owner_) owner_->on_reachable(target(), initial_sequence_, 0, key);
    }
    void stop() override {}

private:
    seq32 initial_sequence_;
    udp_make_peer_reachable_event_handler* owner_ = nullptr;
};

template <class Socket>
std::unique_ptr<asyn_tcp_device> keyed_device(seq32 initial_sequence, cipher_type cipher) {
    auto strategy = std::make_unique<keyed_strategy>(initial_sequence);
    keyed_strategy& reporter = *strategy;
    auto device = std::make_unique<Socket>(std::move(strategy), cipher);
    reporter.report_to(*device);
    return device;
}

/// One end of a stream in arrival order: sends numbered records of one packet each, a few to a write, and reads
/// one record at a time, noting each that arrives and whether it arrived whole, unaltered and for the first time.
class record_end final : asyn_io_handler {
public:
    record_end(std::uint8_t pattern, std::uint8_t peer_pattern, std::uint32_t records, std::uint32_t seed)
        : pattern_(pattern), peer_pattern_(peer_pattern), records_(records), random_(seed), seen_(records) {}

    void attach(asyn_tcp_device& device) {
        device_ = &device;
        receiving_ = create_operation(full_payload);
        sending_ = create_operation(max_records_per_write * full_payload);
        send();
        receive();
    }

    bool finished() const { return received_ == records_ || error_.has_value(); }
    std::uint32_t received() const { return received_; }
    bool faulty() const { return faulty_; }
    std::optional<std::uint32_t> error() const { return error_; }

private:
    static constexpr std::uint32_t max_records_per_write = 14;

    void send() {
        if (sent_ == records_ || error_) return;
        const std::uint32_t count =
            std::min(records_ - sent_, std::uniform_int_distribution<std::uint32_t>(1, max_records_per_write)(random_));
        sending_->set_data_range(0, count * full_payload);
        const mutable_bytes window = sending_->window();
        for (std::uint32_t record = 0; record < count; ++record)
            fill(window.subspan(record * full_payload, full_payload), sent_ + record);
        device_->send(*sending_);
    }

    void fill(mutable_bytes record, std::uint32_t index) const {
        store_little_endian(record, index);
        for (std::uint32_t i = 4; i < full_payload; ++i) record[i] = pattern_byte(pattern_, index * full_payload + i);
    }

    void receive() {
        receiving_->set_data_range(0, full_payload);
        device_->recv(*receiving_);
    }

    void on_complete(asyn_io_operation& operation) override {
        const io_result result = operation.get_result();
        if (!result.ok()) {
            error_ = error_.value_or(result.error);
            return;
        }
        if (&operation == sending_) {
            sent_ += result.bytes / full_payload;
            return send();
        }
        check(operation.transferred());
        receive();
    }

    void check(const_bytes record) {
        if (record.size() != full_payload) {
            faulty_ = true;
            return;
        }
        const auto index = load_little_endian<std::uint32_t>(record);
        if (index >= records_ || seen_[index]) {
            faulty_ = true;
            return;
        }
        for (std::uint32_t i = 4; i < full_payload; ++i)
            if (record[i] != pattern_byte(peer_pattern_, index * full_payload + i)) faulty_ = true;
        seen_[index] = true;
        ++received_;
    }

    std::uint8_t pattern_, peer_pattern_;
    std::uint32_t records_;
    std::mt19937 random_;
    asyn_tcp_device* device_ = nullptr;
    asyn_io_operation* receiving_ = nullptr;
    asyn_io_operation* sending_ = nullptr;
    std::uint32_t sent_ = 0, received_ = 0;
    std::vector<bool> seen_;
    bool faulty_ = false;
    std::optional<std::uint32_t> error_;
};

struct link_profile {
    const char* name;
    double loss, duplication, reordering;
    std::uint64_t first_seed;
};

void PrintTo(const link_profile& profile, std::ostream* out) {
    *out << profile.name;
}

// Each profile runs seeds first_seed and on, fixed so that a failure can be repeated. On every one each seed
// connects and delivers everything: the connection is lost only after 30 s with nothing heard, and the opening only
// when six requests 3 s apart, or eleven answers, all go unanswered, which at 30% loss befalls about one opening in
// 500 and none of these seeds.
constexpr std::uint64_t seeds_per_profile = 30;
constexpr link_profile link_profiles[] = {
    {"clean", 0.00, 0.00, 0.00, 1001},     {"light", 0.01, 0.01, 0.01, 2001},  {"moderate", 0.05, 0.02, 0.05, 3001},
    {"heavy", 0.10, 0.05, 0.10, 4001},     {"severe", 0.20, 0.10, 0.20, 5001}, {"worst", 0.30, 0.30, 0.30, 6001},
    {"loss_only", 0.30, 0.00, 0.00, 7001},
};
// Enough for more than 500 packets in flight at once.
constexpr std::uint32_t records_each_way = 800;
constexpr std::uint64_t bytes_each_way = std::uint64_t{records_each_way} * full_payload;

/// A fresh pair of nodes for one run.
struct link_run final : udt_link_fixture {
    using udt_link_fixture::udt_link_fixture;
    void TestBody() override {}
};

/// Exchanges everything both ways, and gives how long it took on the link's clock.
template <class End>
milliseconds exchange(link_run& link, asyn_tcp_device& device, End& a, End& b) {
    if (!link.run_until([&] { return !link.accepted.empty(); }, 60s)) {
        ADD_FAILURE() << "the answering side never connected";
        return {};
    }
    a.attach(device);
    b.attach(*link.accepted.front());
    const milliseconds began = link.clock.uptime();
    const auto finished = [](const auto& end) {
        if constexpr (std::is_same_v<End, stream_end>)
            return end.received() == bytes_each_way || end.error().has_value();
        else
            return end.finished();
    };
    EXPECT_TRUE(link.run_until([&] { return finished(a) && finished(b); }, 4h))
        << "stalled at " << a.received() << " and " << b.received();
    for (const End* end : {&a, &b}) {
        if constexpr (std::is_same_v<End, stream_end>) {
            EXPECT_FALSE(end->corrupt());
            EXPECT_EQ(end->received(), bytes_each_way);
        } else {
            EXPECT_FALSE(end->faulty());
            EXPECT_EQ(end->received(), records_each_way);
        }
        EXPECT_EQ(end->error(), std::nullopt);
    }
    return link.clock.uptime() - began;
}

milliseconds run_one(engine_kind kind, const link_profile& profile, std::uint64_t seed) {
    const link_conditions conditions{.loss = profile.loss,
                                     .duplication = profile.duplication,
                                     .reordering = profile.reordering,
                                     .delay = 20ms,
                                     .jitter = 5ms};
    const auto start = milliseconds(0x100000000LL - static_cast<std::int64_t>(seed * 97 % 2000));
    link_run link(seed, conditions, start);
    const auto cipher = static_cast<cipher_type>(seed % 4);
    const seq32 initial(0xFFFFFFFFU - static_cast<std::uint32_t>(seed * 7919 % 150));
    auto device = kind == engine_kind::simplified ? keyed_device<simplified_udt_socket>(initial, cipher)
                                                  : keyed_device<ex_simplified_udt_socket>(initial, cipher);
    link.connect(*device);
    if (!link.run_until([&] { return link.connect_result().has_value(); }, 60s)) {
        ADD_FAILURE() << "the connect never ended";
        return {};
    }
    if (link.connect_result() != io_result{}) {
        ADD_FAILURE() << "the connect failed with " << link.connect_result()->error;
        return {};
    }
    const auto seed32 = static_cast<std::uint32_t>(seed);
    milliseconds took{};
    if (kind == engine_kind::simplified) {
        stream_end a(0x11, 0x22, bytes_each_way, seed32), b(0x22, 0x11, bytes_each_way, seed32 + 1);
        took = exchange(link, *device, a, b);
    } else {
        record_end a(0x11, 0x22, records_each_way, seed32), b(0x22, 0x11, records_each_way, seed32 + 1);
        took = exchange(link, *device, a, b);
    }
    device->close();
    return took;
}

class random_links : public testing::TestWithParam<std::tuple<engine_kind, link_profile>> {};

TEST_P(random_links, deliver_everything_once_on_every_seed_and_never_stall) {
    const auto& [kind, profile] = GetParam();
    milliseconds longest{};
    for (std::uint64_t seed = profile.first_seed; seed < profile.first_seed + seeds_per_profile; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        longest = std::max(longest, run_one(kind, profile, seed));
        if (HasFailure()) return;
    }
    std::cout << profile.name << ": " << seeds_per_profile << " seeds, longest exchange " << longest.count()
              << " ms of link time\n";
}

std::string random_link_name(const testing::TestParamInfo<random_links::ParamType>& info) {
    const auto& [kind, profile] = info.param;
    return std::string(kind == engine_kind::simplified ? "id_110_" : "id_115_") + profile.name;
}

INSTANTIATE_TEST_SUITE_P(profiles, random_links,
                         testing::Combine(testing::Values(engine_kind::simplified, engine_kind::ex_simplified),
                                          testing::ValuesIn(link_profiles)),
                         random_link_name);

} // namespace
} // namespace vantrel::test
