#include "transfer/runtime/local_address.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "traversal/broker/broker_fixture.h"
#include "traversal/broker/udp_broker_strategy.h"
#include "traversal/direct/result_code.h"
#include "traversal/strategy_owner.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::string_view remote_id = "remote-peer-0001";
constexpr ip_endpoint sn_1{{{198, 18, 0, 1}}, 7001};
constexpr ip_endpoint sn_2{{{198, 18, 0, 2}}, 7002};
/// Where the remote peer's NAT sends its hellos from: in no command.
constexpr ip_endpoint hello_source{{{198, 18, 7, 7}}, 41234};

using test::text;

std::string unreachable(udt_result result) {
    return "unreachable " + std::to_string(static_cast<std::uint32_t>(result));
}

net_address sn_record(std::string ip, std::uint16_t udp_port) {
    net_address sn;
    sn.peer_id = "sn-" + ip;
    sn.ip = std::move(ip);
    sn.udp_port = udp_port;
    return sn;
}

using owner = test::strategy_owner<udp_broker_strategy>;

// No overlay runs here, so the lookup's own query is refused and waits; the list is handed in as the getter would.
class udp_broker : public test::broker_fixture {
protected:
    ~udp_broker() override { the_owner.strategy.reset(); }

    udp_broker_strategy& make(std::uint8_t mode_flag = 0) {
        net_address remote;
        remote.peer_id = remote_id;
        remote.level = 2;
        the_owner.strategy = std::make_unique<udp_broker_strategy>(remote, mode_flag);
        the_owner.strategy->set_event_handler(&the_owner);
        return *the_owner.strategy;
    }

    /// Made and started, with the list of SNs that the lookup found.
    std::uint32_t started_with_sns(std::vector<net_address> sns) {
        udp_broker_strategy& strategy = make();
        strategy.start();
        hand_in(strategy, sns);
        return strategy.session_id();
    }

    static void hand_in(udp_broker_strategy& strategy, const std::vector<net_address>& sns) {
        const std::scoped_lock held(transfer_layer_lock());
        static_cast<peer_sn_getter_event_handler&>(strategy).on_sn_list(sns);
    }

    static std::vector<net_address> two_sns() { return {sn_record("198.18.0.1", 7001), sn_record("198.18.0.2", 7002)}; }

    owner the_owner;
};

TEST_F(udp_broker, strategies_take_consecutive_session_ids) {
    net_address remote;
    remote.peer_id = remote_id;
    const udp_broker_strategy first(remote, 0);
    const udp_broker_strategy second(remote, 0);
    const udp_broker_strategy third(remote, 1);
    EXPECT_EQ(second.session_id(), first.session_id() + 1);
    EXPECT_EQ(third.session_id(), first.session_id() + 2);
}

TEST_F(udp_broker, waits_for_its_hello_from_the_start_but_ignores_one_that_comes_during_the_lookup) {
    udp_broker_strategy& strategy = make();
    strategy.start();
    EXPECT_EQ(strategy.current_state(), udp_broker_strategy::state::looking_up);

    EXPECT_TRUE(hello_arrives(strategy.session_id(), hello_source)); // registered, and dropped
    EXPECT_EQ(strategy.current_state(), udp_broker_strategy::state::looking_up);
    EXPECT_THAT(the_owner.reports, IsEmpty());

    hand_in(strategy, two_sns());
    EXPECT_EQ(strategy.current_state(), udp_broker_strategy::state::requested);
    EXPECT_TRUE(hello_arrives(strategy.session_id(), hello_source));
    EXPECT_THAT(the_owner.reports, ElementsAre("reachable 198.18.7.7:41234 remote-peer-0001"));
}

TEST_F(udp_broker, asks_every_sn_in_its_session_for_a_hello_to_this_nodes_address_and_shared_port) {
    const std::uint32_t session = started_with_sns(
        {sn_record("198.18.0.1", 7001), sn_record("not-an-address", 7003), sn_record("198.18.0.2", 7002)});
    ASSERT_EQ(link.sent.size(), 2U); // none to the SN without an address
    EXPECT_EQ(link.sent[0].destination, sn_1);
    EXPECT_EQ(link.sent[1].destination, sn_2);
    for (const ip_endpoint sn : {sn_1, sn_2}) {
        const std::vector<udp_broker_request> requests = link.requests_to(sn);
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].sequence, session);
        EXPECT_EQ(requests[0].remote_peer_id, remote_id);
        EXPECT_EQ(requests[0].requestor_peer_id, "local-peer-00001");
        EXPECT_EQ(requests[0].requestor_ip, local_ip_address().network_order());
        EXPECT_EQ(requests[0].requestor_port, udp_socket::local_port());
    }
}

TEST_F(udp_broker, with_no_sn_answering_asks_each_four_times_and_gives_up_at_the_fourth_timer) {
    const std::uint32_t session = started_with_sns(two_sns());
    run_timers_for(3 * 6000ms);
    EXPECT_EQ(link.requests_to(sn_1).size(), 4U);
    EXPECT_EQ(link.requests_to(sn_2).size(), 4U);

    run_timers_for(5900ms);
    EXPECT_THAT(the_owner.reports, IsEmpty());
    run_timers_for(100ms);
    EXPECT_THAT(the_owner.reports, ElementsAre(unreachable(udt_result::broker_no_hello)));

    run_timers_for(30s);
    EXPECT_EQ(link.sent.size(), 8U);
    EXPECT_FALSE(hello_arrives(session, hello_source));
}

TEST_F(udp_broker, reports_the_peer_at_the_source_of_its_hello_and_asks_no_more) {
    const std::uint32_t session = started_with_sns(two_sns());
    run_timers_for(6000ms);
    EXPECT_FALSE(hello_arrives(session + 1, hello_source)); // another session's
    EXPECT_TRUE(hello_arrives(session, hello_source));
    EXPECT_THAT(the_owner.reports, ElementsAre("reachable 198.18.7.7:41234 remote-peer-0001"));
    EXPECT_FALSE(hello_arrives(session, sn_1)); // once only: it waits no longer

    run_timers_for(30s);
    EXPECT_EQ(link.sent.size(), 4U);
    EXPECT_EQ(the_owner.reports.size(), 1U);
}

TEST_F(udp_broker, passes_on_the_failure_of_the_lookup) {
    for (const udt_result failure : {udt_result::no_usable_sn, udt_result::sn_lookup_timed_out}) {
        udp_broker_strategy& strategy = make();
        const std::uint32_t session = strategy.session_id();
        strategy.start();
        {
            const std::scoped_lock held(transfer_layer_lock());
            static_cast<peer_sn_getter_event_handler&>(strategy).on_sn_failed(static_cast<std::uint32_t>(failure));
        }
        EXPECT_EQ(the_owner.reports.back(), unreachable(failure));
        EXPECT_FALSE(hello_arrives(session, hello_source));
    }
    EXPECT_EQ(the_owner.reports.size(), 2U);
    EXPECT_THAT(link.sent, IsEmpty());
}

TEST_F(udp_broker, in_server_sn_mode_knows_no_server_sn_and_says_so_at_once) {
    udp_broker_strategy& strategy = make(4);
    strategy.start();
    EXPECT_THAT(the_owner.reports, ElementsAre(unreachable(udt_result::no_server_sn)));
    run_timers_for(30s);
    EXPECT_THAT(link.sent, IsEmpty());
}

TEST_F(udp_broker, stopped_or_destroyed_it_leaves_nothing_registered_and_sends_nothing_more) {
    const std::uint32_t stopped = started_with_sns(two_sns());
    the_owner.strategy->stop();
    EXPECT_EQ(the_owner.strategy->current_state(), udp_broker_strategy::state::idle);
    EXPECT_FALSE(hello_arrives(stopped, hello_source));

    // Destroyed in the middle of its work, without a stop.
    const std::uint32_t destroyed = started_with_sns(two_sns());
    the_owner.strategy.reset();
    EXPECT_FALSE(hello_arrives(destroyed, hello_source));

    run_timers_for(30s);
    EXPECT_EQ(link.sent.size(), 4U);
    EXPECT_THAT(the_owner.reports, IsEmpty());
}

TEST_F(udp_broker, its_device_opens_the_reliable_udp_connection_where_the_hello_came_from) {
    net_address remote;
    remote.peer_id = remote_id;
    auto made = std::make_unique<udp_broker_strategy>(remote, 0);
    udp_broker_strategy& strategy = *made;
    asyn_udt_socket_device device(std::move(made), cipher_type::plain);
    device.connect(room_for(0), "198.18.9.9", 5000, 0); // the record's address, which the broker does not use
    hand_in(strategy, two_sns());
    const std::size_t requests = link.sent.size();

    EXPECT_TRUE(hello_arrives(strategy.session_id(), hello_source));
    ASSERT_GT(link.sent.size(), requests);
    EXPECT_EQ(link.sent[requests].destination, hello_source);
    EXPECT_EQ(load_little_endian<std::uint16_t>(link.sent[requests].packet()), udt_cmd::first_version);
    EXPECT_EQ(link.sent[requests].id(), static_cast<std::uint8_t>(packet_id::syn));
    EXPECT_EQ(device.get_remote_address(), hello_source);
    device.close();
}

} // namespace
} // namespace vantrel
