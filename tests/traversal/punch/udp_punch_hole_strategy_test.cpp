#include "overlay/entry/zr_p2p_network_interface.h"
#include "support/adapter_fixture.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/direct/result_code.h"
#include "traversal/punch/udp_punch_hole_strategy.h"
#include "traversal/strategy_owner.h"
#include "traversal/wire/traversal_commands.h"

#include <gmock/gmock.h>

#include <functional>
#include <memory>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::string_view remote_id = "remote-peer-0001";
constexpr std::string_view local_id = "local-peer-00001";
constexpr ip_endpoint sn_1{{{198, 18, 0, 1}}, 7001};
constexpr ip_endpoint sn_2{{{198, 18, 0, 2}}, 7002};
constexpr ip_endpoint seen_by_sn{{{198, 18, 5, 9}}, 6000};
constexpr std::chrono::milliseconds slow_tick{100};

using test::text;

std::uint32_t code(udt_result result) {
    return static_cast<std::uint32_t>(result);
}

/// Keeps what the shared port would have sent: the punching requests and hellos, decoded.
class punch_catcher final : public datagram_link {
public:
    int send_to(const_bytes datagram, ip_endpoint destination) override {
        const const_bytes command = datagram.subspan(udp_socket::channel_size);
        if (static_cast<command_id>(command[2]) == command_id::udp_traversal_request) {
            udp_traversal_request request;
            request.decode(command);
            requests.emplace_back(destination, request);
        } else if (static_cast<command_id>(command[2]) == command_id::udp_traversal_hello) {
            udp_traversal_hello hello;
            hello.decode(command);
            hellos.emplace_back(destination, hello);
        } else {
            ADD_FAILURE() << "unexpected command " << int{command[2]};
        }
        return static_cast<int>(datagram.size());
    }

    std::size_t requests_to(ip_endpoint sn) const {
        return static_cast<std::size_t>(std::ranges::count(requests, sn, &decltype(requests)::value_type::first));
    }
    std::size_t sent() const { return requests.size() + hellos.size(); }

    std::vector<std::pair<ip_endpoint, udp_traversal_request>> requests;
    std::vector<std::pair<ip_endpoint, udp_traversal_hello>> hellos;
};

using owner = test::strategy_owner<udp_punch_hole_strategy>;

// The overlay of these tests never joins, so the lookup's own query is refused and the list is handed in directly.
class punch_hole : public test::adapter_fixture {
protected:
    punch_hole() {
        load_transfer_settings();
        set_local_peer_id(std::string(local_id));
        ZrP2pNetworkInterface::Instance();
        udt_timer::create_driven();
        replace_datagram_link(&link);
        transfer_layer_registry::create();
        create_udp_sender(std::make_unique<ignore_all>());
    }
    ~punch_hole() override {
        the_owner.strategy.reset();
        run_until_idle(); // the lookup withdraws its overlay query on the framework's thread
        destroy_udp_sender();
        transfer_layer_registry::destroy();
        replace_datagram_link(nullptr);
        udt_timer::destroy();
        ZrP2pNetworkInterface::Destroy();
    }

    udp_punch_hole_strategy& make(std::uint8_t server_sn_mode = 0) {
        net_address remote;
        remote.peer_id = remote_id;
        remote.level = 2;
        the_owner.strategy = std::make_unique<udp_punch_hole_strategy>(remote, server_sn_mode);
        the_owner.strategy->set_event_handler(&the_owner);
        sequence = the_owner.strategy->sequence();
        return *the_owner.strategy;
    }

    /// Started, with the lookup's answer given.
    udp_punch_hole_strategy& asking(std::vector<ip_endpoint> sns) {
        udp_punch_hole_strategy& strategy = make();
        strategy.start();
        std::vector<net_address> list;
        for (const ip_endpoint sn : sns) {
            net_address& address = list.emplace_back();
            address.peer_id = "sn-at-" + text(sn);
            address.ip = ip_to_string(sn.ip);
            address.udp_port = sn.port;
        }
        strategy.on_sn_list(list);
        return strategy;
    }

    /// In the hello phase with the peer seen at `seen_by_sn`.
    udp_punch_hole_strategy& greeting() {
        udp_punch_hole_strategy& strategy = asking({sn_1});
        answer(sn_1, udp_traversal_request_response::found);
        return strategy;
    }

    /// Ticks the slow wheel, which carries the punching timers, as the timer thread would.
    static void pass(std::chrono::milliseconds span) {
        for (auto passed = 0ms; passed < span; passed += slow_tick) udt_timer::tick(udt_timer::wheel::slow);
    }

    /// As the routing does: to whoever waits under the sequence, if anyone.
    template <class Command>
    static void arrive(ip_endpoint from, const Command& command) {
        if (udp_cmd_handler<Command>* handler = registered<Command>(command.sequence)) handler->handle(from, command);
    }
    template <class Command>
    static udp_cmd_handler<Command>* registered(std::uint32_t sequence) {
        return transfer_layer_registry::instance()->handlers<Command>().find(sequence);
    }
    static bool nothing_registered(std::uint32_t sequence) {
        return !registered<udp_traversal_request_response>(sequence) && !registered<udp_traversal_hello>(sequence);
    }

    void answer(ip_endpoint from, std::uint8_t result, ip_endpoint peer = seen_by_sn) const {
        arrive(from, udp_traversal_request_response(sequence, result, peer.ip.network_order(), peer.port));
    }
    void hello_from(ip_endpoint from, std::string_view peer_id = remote_id) const {
        arrive(from, udp_traversal_hello(sequence, std::string(peer_id), hello_side::answering));
    }

    struct ignore_all final : iudp_data_handler {
        void on_datagram(ip_endpoint, udp_channel, const_bytes, cipher_type) override {}
    };

    punch_catcher link;
    owner the_owner;
    /// The sequence of the strategy made last; it outlives the strategy.
    std::uint32_t sequence = 0;
};

TEST_F(punch_hole, asks_every_sn_four_times_10000_ms_apart_and_fails_at_the_fourth_retry) {
    asking({sn_1, sn_2});
    EXPECT_EQ(link.requests_to(sn_1), 1U);
    EXPECT_EQ(link.requests_to(sn_2), 1U);
    const udp_traversal_request& request = link.requests.front().second;
    EXPECT_EQ(request.sequence, sequence);
    EXPECT_EQ(request.remote_peer_id, remote_id);
    EXPECT_EQ(request.requestor_peer_id, local_id);

    pass(9900ms);
    EXPECT_EQ(link.requests.size(), 2U);
    pass(100ms);
    EXPECT_EQ(link.requests.size(), 4U);
    pass(20000ms + 9900ms);
    EXPECT_EQ(link.requests_to(sn_1), 4U);
    EXPECT_EQ(link.requests_to(sn_2), 4U);
    EXPECT_THAT(the_owner.reports, IsEmpty());

    pass(100ms);
    EXPECT_THAT(the_owner.reports, ElementsAre("unreachable 21370007"));
    EXPECT_TRUE(nothing_registered(sequence));
    pass(60000ms);
    EXPECT_EQ(link.requests.size(), 8U);
}

TEST_F(punch_hole,
       a_refusal_leaves_the_other_sns_asked_and_the_hello_that_answers_gives_the_address_an_unasked_host_is_ignored) {
    asking({sn_1, sn_2});
    answer(sn_1, 1);
    EXPECT_THAT(the_owner.reports, IsEmpty());
    pass(10000ms);
    EXPECT_EQ(link.requests_to(sn_2), 2U);

    // An answer from a host that was not asked is no SN's: it neither holds the attempt off nor sends hellos astray.
    answer({sn_2.ip, static_cast<std::uint16_t>(sn_2.port + 1)}, udp_traversal_request_response::found);
    EXPECT_TRUE(link.hellos.empty());
    EXPECT_TRUE(registered<udp_traversal_request_response>(sequence));

    answer(sn_2, udp_traversal_request_response::found);
    EXPECT_FALSE(registered<udp_traversal_request_response>(sequence));
    ASSERT_EQ(link.hellos.size(), 1U);
    const auto& [destination, hello] = link.hellos.front();
    EXPECT_EQ(destination, seen_by_sn);
    EXPECT_EQ(hello.sequence, sequence);
    EXPECT_EQ(hello.local_peer_id, local_id);
    EXPECT_EQ(hello.flag, hello_side::requesting);
    pass(10000ms);
    EXPECT_EQ(link.requests.size(), 4U); // no more requests once answered

    // The peer's NAT gave its hello another port than the SN saw; a hello that names another peer is not its.
    const ip_endpoint hello_source{seen_by_sn.ip, 6123};
    hello_from(hello_source, "someone-else-001");
    EXPECT_THAT(the_owner.reports, IsEmpty());
    hello_from(hello_source);
    EXPECT_THAT(the_owner.reports, ElementsAre("reachable 198.18.5.9:6123 remote-peer-0001"));
    EXPECT_TRUE(nothing_registered(sequence));
}

TEST_F(punch_hole, sends_six_hellos_3000_ms_apart_and_then_fails_with_21370009) {
    greeting();
    pass(5 * 3000ms);
    EXPECT_EQ(link.hellos.size(), 6U);
    pass(2900ms);
    EXPECT_THAT(the_owner.reports, IsEmpty());
    pass(100ms);
    EXPECT_THAT(the_owner.reports, ElementsAre("unreachable 21370009"));
    EXPECT_TRUE(nothing_registered(sequence));
    pass(30000ms);
    EXPECT_EQ(link.hellos.size(), 6U);
}

TEST_F(punch_hole, a_refusal_once_every_sn_is_spent_fails_at_once) {
    asking({sn_1});
    pass(3 * 10000ms);
    EXPECT_EQ(link.requests_to(sn_1), 4U);
    answer(sn_1, 1);
    EXPECT_THAT(the_owner.reports, ElementsAre("unreachable 21370007"));
    EXPECT_TRUE(nothing_registered(sequence));
}

TEST_F(punch_hole, passes_on_the_lookup_failure) {
    the_owner.only_listens = true;
    for (const udt_result failure : {udt_result::no_usable_sn, udt_result::sn_lookup_timed_out}) {
        the_owner.reports.clear();
        make().start();
        the_owner.strategy->on_sn_failed(code(failure));
        EXPECT_THAT(the_owner.reports, ElementsAre("unreachable " + std::to_string(code(failure))));
        EXPECT_EQ(the_owner.strategy->current_state(), udp_punch_hole_strategy::state::failed);

        net_address late_sn;
        late_sn.ip = ip_to_string(sn_1.ip);
        late_sn.udp_port = sn_1.port;
        the_owner.strategy->on_sn_list({late_sn});
        the_owner.strategy->on_sn_failed(code(failure));
        EXPECT_EQ(the_owner.reports.size(), 1U);
        EXPECT_EQ(link.sent(), 0U);
    }
}

TEST_F(punch_hole, the_lookup_timing_out_reaches_the_owner_which_may_delete_the_strategy_and_its_lookup) {
    make().start();
    advance(40 * 2000ms); // the getter's own time-outs, on the framework's thread
    EXPECT_THAT(the_owner.reports, ElementsAre("unreachable 21370002"));
    EXPECT_FALSE(the_owner.strategy);
    advance(100 * 2000ms);
    EXPECT_EQ(the_owner.reports.size(), 1U);
}

TEST_F(punch_hole, in_server_sn_mode_without_a_server_sn_reports_11111_at_start) {
    the_owner.only_listens = true;
    make(4).start();
    EXPECT_THAT(the_owner.reports, ElementsAre("unreachable 11111"));
    EXPECT_EQ(the_owner.strategy->current_state(), udp_punch_hole_strategy::state::idle);
    EXPECT_EQ(link.sent(), 0U);
}

TEST_F(punch_hole, a_stop_in_any_state_leaves_nothing_registered_and_no_timer) {
    using state = udp_punch_hole_strategy::state;
    const std::vector<std::pair<state, std::function<void()>>> cases{
        {state::looking_up, [this] { make().start(); }},
        {state::requested, [this] { asking({sn_1, sn_2}); }},
        {state::greeting, [this] { greeting(); }},
        {state::reachable,
         [this] {
             greeting();
             hello_from(seen_by_sn);
         }},
        {state::failed,
         [this] {
             asking({});
             pass(10000ms);
         }},
    };
    the_owner.only_listens = true;
    for (const auto& [reached, drive] : cases) {
        drive();
        ASSERT_EQ(the_owner.strategy->current_state(), reached);
        the_owner.strategy->stop();
        EXPECT_EQ(the_owner.strategy->current_state(), state::idle);
        EXPECT_TRUE(nothing_registered(sequence));

        const std::size_t sent = link.sent();
        const std::size_t reports = the_owner.reports.size();
        pass(60000ms);
        advance(100 * 2000ms);
        answer(sn_1, udp_traversal_request_response::found);
        hello_from(seen_by_sn);
        EXPECT_EQ(link.sent(), sent) << static_cast<int>(reached);
        EXPECT_EQ(the_owner.reports.size(), reports) << static_cast<int>(reached);
    }
}

} // namespace
} // namespace vantrel
