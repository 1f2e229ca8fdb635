#include "transfer/runtime/ptl_stat.h"
#include "traversal/broker/udp_broker_strategy.h"
#include "traversal/punch/udp_punch_hole_strategy.h"
#include "traversal/relay/relay_fixture.h"
#include "traversal/relay/udt_relay_make_pasv_reachable_handler.h"
#include "traversal/relay/udt_relayer.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using relay_state = udt_relayer::relay_state;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr ip_endpoint requestor{{{10, 0, 0, 1}}, 4000};
constexpr ip_endpoint target{{{10, 0, 0, 2}}, 5000};
/// Where a strategy may find the target instead.
constexpr ip_endpoint found_at{{{10, 0, 0, 7}}, 5100};
constexpr std::string_view requestor_id = "requestor-peer-1";
constexpr std::string_view target_id = "target-peer-0001";
constexpr std::uint16_t requestor_dummy = 77;
/// Bit 0 of the capability: the target sits behind a NAT and must be reached by punching.
constexpr std::uint32_t behind_nat = 1;

std::uint64_t counted(counter which) {
    return ptl_stat::instance().value(which);
}

class relayer_test : public test::relay_fixture {
protected:
    relayer_test() { make_relayer(transfer_settings::current()); }
    ~relayer_test() override {
        const std::scoped_lock held(transfer_layer_lock());
        relayer.reset();
    }

    void make_relayer(const transfer_settings& settings) {
        const std::scoped_lock held(transfer_layer_lock());
        relayer = std::make_unique<udt_relayer>(settings);
    }

    void request(std::string_view from_id = requestor_id, std::uint16_t dummy = requestor_dummy,
                 std::uint32_t capability = 0, ip_endpoint from = requestor) {
        const udt_relay_request sent(0x12345, dummy, std::string(from_id), std::string(target_id), "3.15", 2,
                                     target.ip.network_order(), target.port, capability);
        const std::scoped_lock held(transfer_layer_lock());
        relayer->on_relay_request(ip_to_string(from.ip), from.port, sent);
    }

    std::uint16_t relayer_dummy() const {
        const auto commands = link.sent_to<udt_relay_command>(target);
        return commands.empty() ? 0 : commands.back().relayer_dummy_port;
    }

    void target_answers(std::uint8_t result = 0, ip_endpoint from = target, std::uint16_t dummy = 0) {
        udt_relay_command_response response;
        response.result = result;
        response.relayer_dummy_port = dummy != 0 ? dummy : relayer_dummy();
        response.passive_peer_id = target_id;
        const std::scoped_lock held(transfer_layer_lock());
        relayer->on_relay_command_response(from, response);
    }

    void establish() {
        request();
        target_answers();
        ASSERT_EQ(relayer->state_of(requested()), relay_state::established);
    }

    static name_port_pair requested(std::string_view id = requestor_id, std::uint16_t dummy = requestor_dummy) {
        return {std::string(id), dummy};
    }

    std::vector<std::uint8_t> results_to(ip_endpoint to) const {
        std::vector<std::uint8_t> results;
        for (const auto& answer : link.sent_to<udt_relay_request_response>(to)) results.push_back(answer.result);
        return results;
    }

    /// A packet as the requester sends it to the relayer.
    template <class Packet>
    static Packet from_requestor(Packet packet) {
        packet.sender_conn_id = requestor_dummy;
        packet.sender_tag = peer_id_hash(requestor_id);
        return packet;
    }

    template <class Packet>
    Packet from_target(Packet packet) const {
        packet.receiver_conn_id = relayer_dummy();
        packet.sender_tag = peer_id_hash(target_id);
        return packet;
    }

    bool relay(ip_endpoint from, udt_cmd& packet) {
        const std::scoped_lock held(transfer_layer_lock());
        return relayer->relay_packet(from, packet);
    }

    /// A data packet of `size` bytes on the wire, from the requester.
    bool relay_data(std::uint32_t size, std::uint32_t sequence = 0) {
        payloads.emplace_back(size - udt_cmd_data::overhead, '.');
        udt_cmd_data data;
        data.packet_sequence = sequence;
        data.set_payload(bytes_of(payloads.back()));
        auto packet = from_requestor(data);
        return relay(requestor, packet);
    }

    std::vector<std::uint32_t> data_sequences_to(ip_endpoint to) const {
        std::vector<std::uint32_t> sequences;
        for (const auto& data : link.sent_to<udt_cmd_data>(to)) sequences.push_back(data.packet_sequence);
        return sequences;
    }

    std::unique_ptr<udt_relayer> relayer;
    std::deque<std::string> payloads;
};

TEST_F(relayer_test, a_reachable_target_is_commanded_and_its_answer_opens_the_relay) {
    const std::uint64_t all = counted(counter::requested_relay_all);
    const std::uint64_t succ = counted(counter::requested_relay_succ);
    request();

    const auto commands = link.sent_to<udt_relay_command>(target);
    ASSERT_EQ(commands.size(), 1U);
    EXPECT_EQ(commands[0].relay_seq, 0x2345U);
    EXPECT_EQ(commands[0].requestor_peer_id, requestor_id);
    EXPECT_EQ(commands[0].requestor_dummy_port, requestor_dummy);
    EXPECT_EQ(commands[0].relayer_peer_id, test::relay_local_id);
    EXPECT_NE(commands[0].relayer_dummy_port, 0);
    EXPECT_EQ(relayer->state_of(requested()), relay_state::command_sent);
    EXPECT_THAT(results_to(requestor), IsEmpty());

    target_answers();
    EXPECT_EQ(relayer->state_of(requested()), relay_state::established);
    EXPECT_THAT(results_to(requestor), ElementsAre(udt_relay_request_response::relay_open));
    EXPECT_EQ(link.sent_to<udt_relay_request_response>(requestor)[0].requestor_dummy_port, requestor_dummy);
    EXPECT_EQ(relayer->forwarding_count(), 2U);
    EXPECT_EQ(counted(counter::requested_relay_all), all + 1);
    EXPECT_EQ(counted(counter::requested_relay_succ), succ + 1);
}

TEST_F(relayer_test, answers_that_match_no_relay_are_ignored) {
    request();
    target_answers(0, {{{10, 0, 0, 9}}, target.port});
    target_answers(0, target, static_cast<std::uint16_t>(relayer_dummy() + 1));
    EXPECT_THAT(results_to(requestor), IsEmpty());
    EXPECT_EQ(relayer->state_of(requested()), relay_state::command_sent);
    EXPECT_EQ(relayer->forwarding_count(), 0U);
}

TEST_F(relayer_test, the_targets_refusal_is_passed_on) {
    request();
    target_answers(5);
    EXPECT_THAT(results_to(requestor), ElementsAre(5));
}

TEST_F(relayer_test, repeated_requests_resend_the_command_and_repeated_answers_are_passed_on) {
    request();
    request();
    EXPECT_EQ(link.sent_to<udt_relay_command>(target).size(), 2U);

    target_answers();
    request();
    EXPECT_EQ(link.sent_to<udt_relay_command>(target).size(), 3U);
    target_answers(0);
    EXPECT_THAT(results_to(requestor), ElementsAre(0, 0));
    EXPECT_EQ(relayer->forwarding_count(), 2U);
    EXPECT_EQ(relayer->relay_count(), 1U);
}

TEST_F(relayer_test, a_full_table_answers_17_and_keeps_nothing) {
    const std::uint64_t all = counted(counter::requested_relay_all);
    request();
    request("another-requestor", requestor_dummy, 0, {{{10, 0, 0, 3}}, 4000});
    request(requestor_id, requestor_dummy + 1);
    EXPECT_THAT(results_to({{{10, 0, 0, 3}}, 4000}), ElementsAre(udt_relay_request_response::relay_table_full));
    EXPECT_THAT(results_to(requestor), ElementsAre(udt_relay_request_response::relay_table_full));
    EXPECT_EQ(relayer->relay_count(), 1U);
    EXPECT_EQ(counted(counter::requested_relay_all), all + 3);
}

// The target sits behind a NAT and is not attached here, so the relayer punches; this overlay finds no SN for it.
TEST_F(relayer_test, an_unreachable_target_is_answered_18_and_holds_the_table_until_it_expires) {
    request(requestor_id, requestor_dummy, behind_nat);
    EXPECT_EQ(relayer->state_of(requested()), relay_state::reaching_target);
    request(requestor_id, requestor_dummy, behind_nat);
    EXPECT_THAT(link.sent_to<udt_relay_command>(target), IsEmpty());
    EXPECT_THAT(results_to(requestor), IsEmpty());

    // The punch gives up after its SN lookups; the requester keeps the relay alive by asking again meanwhile.
    for (int step = 1; step < 1200 && relayer->state_of(requested()) == relay_state::reaching_target; ++step) {
        if (step % 100 == 0) request(requestor_id, requestor_dummy, behind_nat);
        run_until_idle();
        pass(100ms);
    }
    EXPECT_EQ(relayer->state_of(requested()), relay_state::failed);
    EXPECT_THAT(results_to(requestor), ElementsAre(udt_relay_request_response::target_unreachable));

    request(requestor_id, requestor_dummy, behind_nat);
    request("another-requestor", requestor_dummy);
    EXPECT_THAT(results_to(requestor), ElementsAre(udt_relay_request_response::target_unreachable,
                                                   udt_relay_request_response::target_unreachable,
                                                   udt_relay_request_response::relay_table_full));

    pass(40s);
    EXPECT_EQ(relayer->relay_count(), 0U);
    request("another-requestor", requestor_dummy);
    EXPECT_EQ(relayer->state_of(requested("another-requestor")), relay_state::command_sent);
}

TEST_F(relayer_test, the_relay_is_stopped_while_it_reaches_the_target_when_it_expires) {
    request(requestor_id, requestor_dummy, behind_nat);
    ASSERT_EQ(relayer->state_of(requested()), relay_state::reaching_target);
    clock.advance(30s);
    pass(10s);
    EXPECT_EQ(relayer->relay_count(), 0U);
    for (int step = 0; step < 100; ++step) {
        run_until_idle();
        pass(100ms);
    }
    EXPECT_THAT(results_to(requestor), IsEmpty());
}

TEST_F(relayer_test, packets_are_rewritten_both_ways) {
    establish();
    pass(100ms); // the first budget
    const std::uint16_t relayer_port = relayer_dummy();

    auto keepalive = from_requestor(udt_cmd_keepalive());
    EXPECT_TRUE(relay(requestor, keepalive));
    const auto to_target = link.sent_to<udt_cmd_keepalive>(target);
    ASSERT_EQ(to_target.size(), 1U);
    EXPECT_EQ(to_target[0].sender_conn_id, relayer_port);
    EXPECT_EQ(to_target[0].receiver_conn_id, 0);
    EXPECT_EQ(to_target[0].sender_tag, local_sender_tag());

    auto answer = from_target(udt_cmd_keepalive());
    EXPECT_TRUE(relay(target, answer));
    const auto to_requestor = link.sent_to<udt_cmd_keepalive>(requestor);
    ASSERT_EQ(to_requestor.size(), 1U);
    EXPECT_EQ(to_requestor[0].sender_conn_id, 0);
    EXPECT_EQ(to_requestor[0].receiver_conn_id, requestor_dummy);
    EXPECT_EQ(to_requestor[0].sender_tag, local_sender_tag());
}

TEST_F(relayer_test, packets_of_the_wrong_connection_or_address_are_left_alone) {
    establish();
    auto unknown = from_requestor(udt_cmd_keepalive());
    unknown.sender_conn_id = requestor_dummy + 1;
    auto addressed = from_requestor(udt_cmd_keepalive());
    addressed.receiver_conn_id = 9;
    auto from_target_with_id = from_target(udt_cmd_keepalive());
    from_target_with_id.sender_conn_id = 9;
    auto elsewhere = from_requestor(udt_cmd_keepalive());
    auto target_elsewhere = from_target(udt_cmd_keepalive());

    EXPECT_FALSE(relay(requestor, unknown));
    EXPECT_FALSE(relay(requestor, addressed));
    EXPECT_FALSE(relay(target, from_target_with_id));
    EXPECT_FALSE(relay({{{10, 0, 0, 9}}, requestor.port}, elsewhere));
    EXPECT_FALSE(relay(requestor, target_elsewhere)); // the target's side, sent from the requester's address
    EXPECT_EQ(addressed.receiver_conn_id, 9);
    EXPECT_EQ(elsewhere.sender_tag, peer_id_hash(requestor_id));
    EXPECT_THAT(link.sent_to<udt_cmd_keepalive>(target), IsEmpty());
    EXPECT_THAT(link.sent_to<udt_cmd_keepalive>(requestor), IsEmpty());
}

// The default limit of 10240 bytes a second gives 1024 bytes each 100 ms, and half of what was left.
TEST_F(relayer_test, keeps_to_its_byte_budget) {
    establish();
    EXPECT_EQ(relayer->budget(), 0);
    EXPECT_TRUE(relay_data(400, 1)); // no budget yet: it waits
    EXPECT_EQ(relayer->queued_count(), 1U);
    EXPECT_THAT(data_sequences_to(target), IsEmpty());

    pass(100ms);
    EXPECT_THAT(data_sequences_to(target), ElementsAre(1));
    EXPECT_EQ(relayer->budget(), 1024 - 400);

    const std::uint64_t bytes = counted(counter::relay_bytes);
    for (std::uint32_t sequence = 2; sequence <= 6; ++sequence) EXPECT_TRUE(relay_data(400, sequence));
    // 624 and 224 are left before the next two, which pass at once; the budget is spent, and the rest wait.
    EXPECT_THAT(data_sequences_to(target), ElementsAre(1, 2, 3));
    EXPECT_EQ(relayer->budget(), 1024 - 3 * 400);
    EXPECT_EQ(relayer->queued_count(), 3U);
    EXPECT_EQ(counted(counter::relay_bytes), bytes + 2 * 400);

    // Datagrams wait: an ack or a ping goes at once, and is not charged.
    auto ack = from_requestor(udt_cmd_ack());
    auto ping = from_requestor(ping_command());
    EXPECT_TRUE(relay(requestor, ack));
    EXPECT_TRUE(relay(requestor, ping));
    EXPECT_EQ(link.sent_to<udt_cmd_ack>(target).size(), 1U);
    EXPECT_EQ(link.sent_to<ping_command>(target).size(), 1U);
    EXPECT_EQ(relayer->budget(), 1024 - 3 * 400);

    pass(100ms); // 1024 - 88 = 936: all three waiting go
    EXPECT_THAT(data_sequences_to(target), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(relayer->budget(), 1024 - 88 - 3 * 400);
    EXPECT_EQ(relayer->queued_count(), 0U);
}

TEST_F(relayer_test, a_deep_debt_sends_nothing_in_the_next_slot) {
    transfer_settings slow = transfer_settings::current();
    slow.relay_speed_limit_1 = 1000; // 100 bytes a slot
    make_relayer(slow);
    establish();
    pass(100ms);
    ASSERT_EQ(relayer->budget(), 100);
    EXPECT_TRUE(relay_data(1400, 1)); // 100 - 1400 = -1300, below twice the share
    EXPECT_TRUE(relay_data(100, 2));
    ASSERT_EQ(relayer->queued_count(), 1U);

    pass(100ms); // 100 - 650
    EXPECT_EQ(relayer->budget(), -550);
    pass(100ms); // 100 - 275
    EXPECT_EQ(relayer->budget(), -175);
    EXPECT_EQ(relayer->queued_count(), 1U);
    pass(100ms); // 100 - 87 = 13: it goes
    EXPECT_THAT(data_sequences_to(target), ElementsAre(1, 2));
}

TEST_F(relayer_test, the_71st_waiting_datagram_pushes_out_the_oldest) {
    establish();
    for (std::uint32_t sequence = 1; sequence <= 71; ++sequence) EXPECT_TRUE(relay_data(40, sequence));
    EXPECT_EQ(relayer->queued_count(), udt_relayer::max_queued);

    pass(100ms); // 1024 bytes: 26 datagrams of 40
    const auto sent = data_sequences_to(target);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), 2U);
    EXPECT_EQ(sent.size(), 26U);
}

TEST_F(relayer_test, a_packet_too_large_to_send_is_dropped) {
    establish();
    EXPECT_TRUE(relay_data(udt_cmd::max_encoded_size + 1));
    EXPECT_EQ(relayer->queued_count(), 0U);
    pass(100ms);
    EXPECT_THAT(data_sequences_to(target), IsEmpty());
}

TEST_F(relayer_test, forgets_idle_relays_and_their_forwarding) {
    establish();
    pass(20s);
    auto keepalive = from_requestor(udt_cmd_keepalive());
    EXPECT_TRUE(relay(requestor, keepalive)); // keeps the relay and this direction alive
    pass(20s);
    EXPECT_EQ(relayer->relay_count(), 1U);
    EXPECT_EQ(relayer->forwarding_count(), 1U);

    auto answer = from_target(udt_cmd_keepalive());
    EXPECT_FALSE(relay(target, answer));
    pass(20s);
    EXPECT_EQ(relayer->relay_count(), 0U);
    EXPECT_EQ(relayer->forwarding_count(), 0U);
    auto late = from_requestor(udt_cmd_keepalive());
    EXPECT_FALSE(relay(requestor, late));
}

/// Sets this node's kind of network for one test.
class network_kind_for_test {
public:
    explicit network_kind_for_test(network_kind kind) : before_(network_type()) { set_network_type(kind); }
    ~network_kind_for_test() { set_network_type(before_); }
    network_kind_for_test(const network_kind_for_test&) = delete;
    network_kind_for_test& operator=(const network_kind_for_test&) = delete;

private:
    network_kind before_;
};

// No overlay node is attached in these tests (that needs a joined overlay with live children), so a target behind a
// NAT is reached by a strategy that is still looking it up when the request returns.
TEST_F(relayer_test, the_strategy_follows_the_targets_capability_and_this_nodes_network) {
    enum class expected { direct, punch, broker };
    struct row {
        std::uint32_t capability;
        network_kind network;
        expected strategy;
    };
    const std::vector<row> rows = {
        {0, network_kind::public_address, expected::direct},
        {0, network_kind::behind_nat, expected::direct},
        {behind_nat, network_kind::behind_nat, expected::punch},
        {behind_nat, network_kind::unknown, expected::punch},
        {behind_nat, network_kind::public_address, expected::broker},
    };
    std::uint16_t dummy = requestor_dummy;
    for (const row& row : rows) {
        SCOPED_TRACE(testing::Message() << "capability " << row.capability << ", network "
                                        << static_cast<int>(row.network));
        make_relayer(transfer_settings::current());
        link.sent.clear();
        const network_kind_for_test network(row.network);
        request(requestor_id, ++dummy, row.capability);

        const udt_relay_make_pasv_reachable_handler* handler =
            relayer->reaching_handler(requested(requestor_id, dummy));
        if (row.strategy == expected::direct) {
            EXPECT_EQ(handler, nullptr);
            EXPECT_EQ(relayer->state_of(requested(requestor_id, dummy)), relay_state::command_sent);
            EXPECT_EQ(link.sent_to<udt_relay_command>(target).size(), 1U);
            continue;
        }
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(relayer->state_of(requested(requestor_id, dummy)), relay_state::reaching_target);
        const auto* strategy = handler->strategy();
        EXPECT_EQ(dynamic_cast<const udp_punch_hole_strategy*>(strategy) != nullptr, row.strategy == expected::punch);
        EXPECT_EQ(dynamic_cast<const udp_broker_strategy*>(strategy) != nullptr, row.strategy == expected::broker);
        EXPECT_THAT(link.sent_to<udt_relay_command>(target), IsEmpty());
    }
}

// Whatever the strategy reports: an address found on the way is where the command goes, and a failure of any code
// is answered 18.
TEST_F(relayer_test, the_command_goes_where_the_strategy_found_the_target) {
    using report = void (*)(udt_relay_make_pasv_reachable_handler&);
    struct row {
        const char* name;
        report reported;
        std::optional<ip_endpoint> commanded;
    };
    const std::vector<row> rows = {
        {"reachable with a connection",
         [](udt_relay_make_pasv_reachable_handler& handler) {
             handler.on_reachable(found_at, seq32{1}, 64, connection_key{});
         },
         found_at},
        {"reachable with an id",
         [](udt_relay_make_pasv_reachable_handler& handler) { handler.on_reachable(found_at, std::string(target_id)); },
         found_at},
        {"passively reachable",
         [](udt_relay_make_pasv_reachable_handler& handler) { handler.on_passive_reachable(found_at, udt_cmd_syn()); },
         found_at},
        {"reachable where asked",
         [](udt_relay_make_pasv_reachable_handler& handler) { handler.on_reachable(std::string(target_id)); }, target},
        {"unreachable", [](udt_relay_make_pasv_reachable_handler& handler) { handler.on_unreachable(5); },
         std::nullopt},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.name);
        make_relayer(transfer_settings::current());
        link.sent.clear();
        request(requestor_id, requestor_dummy, behind_nat);
        udt_relay_make_pasv_reachable_handler* handler = relayer->reaching_handler(requested());
        ASSERT_NE(handler, nullptr);
        {
            const std::scoped_lock held(transfer_layer_lock());
            row.reported(*handler);
        }
        EXPECT_EQ(relayer->reaching_handler(requested()), nullptr);

        if (!row.commanded) {
            EXPECT_EQ(relayer->state_of(requested()), relay_state::failed);
            EXPECT_THAT(results_to(requestor), ElementsAre(udt_relay_request_response::target_unreachable));
            EXPECT_THAT(link.sent_to<udt_relay_command>(target), IsEmpty());
            EXPECT_THAT(link.sent_to<udt_relay_command>(found_at), IsEmpty());
            continue;
        }
        EXPECT_EQ(relayer->state_of(requested()), relay_state::command_sent);
        const ip_endpoint other = *row.commanded == target ? found_at : target;
        EXPECT_EQ(link.sent_to<udt_relay_command>(*row.commanded).size(), 1U);
        EXPECT_THAT(link.sent_to<udt_relay_command>(other), IsEmpty());

        // The target answers from there, and the requester's packets follow it.
        target_answers(0, *row.commanded, link.sent_to<udt_relay_command>(*row.commanded)[0].relayer_dummy_port);
        EXPECT_EQ(relayer->state_of(requested()), relay_state::established);
        pass(100ms);
        auto keepalive = from_requestor(udt_cmd_keepalive());
        EXPECT_TRUE(relay(requestor, keepalive));
        EXPECT_EQ(link.sent_to<udt_cmd_keepalive>(*row.commanded).size(), 1U);
    }
}

TEST_F(relayer_test, a_query_is_answered_at_its_address_from_the_node_list) {
    {
        const std::scoped_lock held(transfer_layer_lock());
        answer_udt_relayer_query(requestor, udt_relayer_query(9, std::string(target_id), std::string(requestor_id)));
    }
    const auto answers = link.sent_to<udt_relayer_query_response>(requestor);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].sequence, 9U);
    EXPECT_EQ(answers[0].result, udt_relayer_query_response::no_relayer); // this overlay has no nodes
}

overlay::netid node(std::string peer_id, std::uint8_t last_octet) {
    overlay::netid id;
    id.peerid = std::move(peer_id);
    id.add_ipport(overlay::ipport(ip_address{{10, 1, 0, last_octet}}.network_order(), 6000 + last_octet, 0));
    return id;
}

std::vector<std::string> candidates(const udt_relayer_query_response& answer) {
    std::vector<std::string> ids;
    for (const relayer_info& relayer : answer.relayers) ids.push_back(relayer.peer_id);
    return ids;
}

TEST(relayer_candidates, none_but_the_requester_gives_result_1) {
    const udt_relayer_query query(9, std::string(target_id), std::string(requestor_id));
    const auto answer = relayer_candidates(query, {node(std::string(requestor_id), 1)}, 0);
    EXPECT_EQ(answer.sequence, 9U);
    EXPECT_EQ(answer.result, udt_relayer_query_response::no_relayer);
    EXPECT_THAT(answer.relayers, IsEmpty());
    EXPECT_EQ(relayer_candidates(query, {}, 0).result, udt_relayer_query_response::no_relayer);
}

TEST(relayer_candidates, three_eligible_nodes_in_list_order_from_the_start) {
    const udt_relayer_query query(9, std::string(target_id), std::string(requestor_id));
    overlay::netid two_addresses = node("two-addresses", 9);
    two_addresses.add_ipport(overlay::ipport(1, 2, 3));
    const std::vector<overlay::netid> nodes = {
        node("n0", 1), node(std::string(target_id), 2),
        node("n1", 3), node("0000000000000ssn", 4),
        two_addresses, node("n2", 5),
        node("n3", 6), node("n4", 7),
    };
    EXPECT_THAT(candidates(relayer_candidates(query, nodes, 0)), ElementsAre("n0", "n1", "n2"));
    EXPECT_THAT(candidates(relayer_candidates(query, nodes, 6)), ElementsAre("n3", "n4", "n0"));
    EXPECT_THAT(candidates(relayer_candidates(query, nodes, 1)), ElementsAre("n1", "n2", "n3"));

    const auto answer = relayer_candidates(query, nodes, 0);
    EXPECT_EQ(answer.result, udt_relayer_query_response::relayers_follow);
    EXPECT_EQ(answer.rule, 0);
    EXPECT_EQ(answer.relayers[0], (relayer_info{"n0", ip_address{{10, 1, 0, 1}}.network_order(), 6001, 106}));
}

TEST(relayer_candidates, two_eligible_nodes_are_both_named_once) {
    const udt_relayer_query query(9, std::string(target_id), std::string(requestor_id));
    EXPECT_THAT(candidates(relayer_candidates(query, {node("n0", 1), node("n1", 2)}, 1)), ElementsAre("n1", "n0"));
}

} // namespace
} // namespace vantrel
