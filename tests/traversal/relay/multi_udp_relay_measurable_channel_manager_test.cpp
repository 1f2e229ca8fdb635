#include "traversal/direct/result_code.h"
#include "traversal/relay/multi_udp_relay_measurable_channel_manager.h"
#include "traversal/relay/relay_fixture.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::peer_at;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr ip_endpoint target_at{{{192, 0, 2, 9}}, 6100};

ip_endpoint relayer_at(std::uint8_t host, std::uint16_t port = 4500) {
    return {{{10, 1, 2, host}}, port};
}

class relay_manager : public test::relay_fixture {
protected:
    relay_manager() {
        manager = std::make_unique<multi_udp_relay_measurable_channel_manager>(peer_at("target-peer-0001", target_at),
                                                                               &events);
    }
    ~relay_manager() override { manager.reset(); }

    /// Where the manager's paths asked to be opened, in the order asked.
    std::vector<ip_endpoint> requested() const {
        std::vector<ip_endpoint> asked;
        for (const auto& datagram : link.sent)
            if (datagram.id() == static_cast<std::uint8_t>(command_id::udt_relay_request))
                asked.push_back(datagram.destination);
        return asked;
    }

    /// The relayer at `at` says yes to the request it had.
    void relayer_opens(ip_endpoint at) const {
        for (const udt_relay_request& request : link.sent_to<udt_relay_request>(at))
            arrive(request.requestor_dummy_port, at, udt_relay_request_response(request.requestor_dummy_port, 0));
    }

    void offer(const std::vector<net_address>& peers) {
        ASSERT_NE(manager->searcher(), nullptr);
        manager->on_relay_peers(peers, *manager->searcher());
    }

    test::channel_events events;
    std::unique_ptr<multi_udp_relay_measurable_channel_manager> manager;
};

TEST_F(relay_manager, opens_paths_through_the_first_three_candidates_in_order_of_peer_id_ip_and_port) {
    manager->start();
    offer({peer_at("relayer-c", relayer_at(3)), peer_at("relayer-a", relayer_at(2, 4600)),
           peer_at("relayer-b", relayer_at(1)), peer_at("relayer-a", relayer_at(2, 4500)),
           peer_at("relayer-a", relayer_at(1, 4700))});
    EXPECT_THAT(requested(), ElementsAre(relayer_at(1, 4700), relayer_at(2, 4500), relayer_at(2, 4600)));
    EXPECT_EQ(manager->channel_count(), 3U);
    EXPECT_EQ(manager->candidates().size(), 2U);
    for (const udt_relay_request& request : link.sent_to<udt_relay_request>(relayer_at(2, 4500))) {
        EXPECT_EQ(request.relay_seq, manager->number());
        EXPECT_EQ(request.remote_peer_id, "target-peer-0001");
    }

    // Paths still opening are not usable: the next check opens paths through the other candidates.
    pass(3000ms);
    EXPECT_EQ(manager->channel_count(), 5U);
    EXPECT_THAT(manager->candidates(), IsEmpty());

    relayer_opens(relayer_at(2, 4500));
    EXPECT_THAT(events.events, ElementsAre("ready"));
    EXPECT_EQ(manager->usable_count(), 1U);
    ASSERT_EQ(manager->get_channels().size(), 1U);
    EXPECT_EQ(events.channels[0], manager->get_channels()[0]);
}

TEST_F(relay_manager, a_peer_that_carries_a_path_is_not_taken_as_a_candidate_again_and_three_open_paths_are_enough) {
    manager->start();
    offer({peer_at("relayer-a", relayer_at(1)), peer_at("relayer-b", relayer_at(2)),
           peer_at("relayer-c", relayer_at(3))});
    for (const std::uint8_t host : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) relayer_opens(relayer_at(host));
    EXPECT_EQ(manager->usable_count(), 3U);

    offer({peer_at("relayer-a", relayer_at(1)), peer_at("relayer-d", relayer_at(4))});
    EXPECT_EQ(manager->candidates().size(), 1U);
    pass(3000ms);
    EXPECT_EQ(manager->channel_count(), 3U);
    EXPECT_EQ(requested().size(), 3U);

    // A removed path frees its relay peer, and the next check opens a path through the waiting candidate.
    manager->remove_channel(*manager->get_channels()[0]);
    EXPECT_EQ(manager->relays_in_use().size(), 2U);
    pass(3000ms);
    EXPECT_EQ(manager->channel_count(), 3U);
    EXPECT_EQ(requested().back(), relayer_at(4));
}

// An SN's answer holds as many relayers as fit in its datagram, and each candidate is a path to be tried.
TEST_F(relay_manager, keeps_a_bounded_number_of_candidates_and_takes_more_once_paths_have_used_some_up) {
    constexpr std::size_t bound = multi_udp_relay_measurable_channel_manager::most_candidates;
    const auto relayer = [](std::size_t number) {
        return peer_at("relayer-" + std::to_string(100 + number), relayer_at(static_cast<std::uint8_t>(number)));
    };
    std::vector<net_address> offered;
    for (std::size_t number = 1; number <= bound + 20; ++number) offered.push_back(relayer(number));

    manager->start();
    offer(offered);
    EXPECT_EQ(manager->channel_count(), multi_udp_relay_measurable_channel_manager::wanted_paths);
    EXPECT_EQ(manager->candidates().size() + manager->channel_count(), bound);
    EXPECT_FALSE(manager->candidates().contains(relayer(bound + 1)));

    offer({relayer(bound + 1)});
    EXPECT_TRUE(manager->candidates().contains(relayer(bound + 1)));
}

// The search reports from its own timer, and is deleted only once the report has returned.
TEST_F(relay_manager, a_search_that_ends_is_replaced_at_the_next_check_while_paths_and_candidates_are_too_few) {
    manager->start();
    sn_managed_relay_peer_searcher* first = manager->searcher();
    ASSERT_NE(first, nullptr);
    const std::uint32_t first_sequence = first->sequence();
    first->on_sn_list({peer_at("sn-0000000000001", {{{198, 18, 0, 1}}, 7001})});
    pass(9000ms);
    EXPECT_EQ(manager->searcher(), nullptr); // the SN was offered, and its path opened
    EXPECT_EQ(manager->channel_count(), 1U);
    EXPECT_FALSE(registered<udt_relayer_query_response>(first_sequence));

    pass(3000ms);
    ASSERT_NE(manager->searcher(), nullptr);
    EXPECT_NE(manager->searcher()->sequence(), first_sequence);
}

TEST_F(relay_manager, stop_deletes_every_path_and_the_search_and_numbers_count_up) {
    manager->start();
    offer({peer_at("relayer-a", relayer_at(1)), peer_at("relayer-b", relayer_at(2))});
    relayer_opens(relayer_at(1));
    const connection_key open_key = [&] {
        const udt_relay_request request = link.sent_to<udt_relay_request>(relayer_at(1)).at(0);
        return connection_key{request.requestor_dummy_port, 0, relayer_at(1).ip, peer_id_hash("relayer-a")};
    }();
    EXPECT_TRUE(all_packet_routes(open_key));

    manager->stop();
    EXPECT_EQ(manager->channel_count(), 0U);
    EXPECT_EQ(manager->searcher(), nullptr);
    EXPECT_THAT(manager->relays_in_use(), IsEmpty());
    EXPECT_FALSE(any_packet_route(open_key));
    const std::size_t sent = link.sent.size();
    pass(15000ms);
    EXPECT_EQ(link.sent.size(), sent);

    const multi_udp_relay_measurable_channel_manager next(peer_at("target-peer-0001", target_at), &events);
    EXPECT_EQ(next.number(), manager->number() + 1);
    EXPECT_GE(manager->number(), 1U);
}

} // namespace
} // namespace vantrel
