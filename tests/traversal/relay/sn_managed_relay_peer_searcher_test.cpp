/*
 * Checks how a search for relayers asks a list of SNs, takes an answer and gives up, with the
 * clock moved by hand. The fixture starts the searcher, hands it the SN list directly and delivers
 * answers through the registry under the search's sequence number. What the searcher sends is read
 * from the link, and what it tells its owner from a list of strings. The owner stops the searcher
 * from inside the failure callback, so the searcher must tolerate that call.
 */
#include "traversal/direct/result_code.h"
#include "traversal/relay/relay_fixture.h"
#include "traversal/relay/sn_managed_relay_peer_searcher.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::peer_at;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr ip_endpoint sn_1{{{198, 18, 0, 1}}, 7001};
constexpr ip_endpoint sn_2{{{198, 18, 0, 2}}, 7002};
constexpr std::string_view target_id = "target-peer-0001";

/// Notes the reports; stops the searcher on a failure, as its owner does, which deletes it only later.
class search_reports final : public relay_peer_search_result_handler {
public:
    // An empty list is noted as the bare word "peers", which is how an offer without SNs is
    // recognised below.
    void on_relay_peers(const std::vector<net_address>& peers, relay_peer_searcher& /*searcher*/) override {
        std::string list = "peers";
        for (const net_address& peer : peers)
            list += " " + peer.peer_id + "@" + peer.ip + ":" + std::to_string(peer.udp_port);
        reports.push_back(list);
    }
    void on_search_failed(std::uint32_t code, relay_peer_searcher& searcher) override {
        reports.push_back("failed " + std::to_string(code));
        searcher.stop();
    }

    std::vector<std::string> reports;
};

class relay_peer_search : public test::relay_fixture {
protected:
    relay_peer_search() {
        net_address target;
        target.peer_id = target_id;
        searcher = std::make_unique<sn_managed_relay_peer_searcher>(target, reports);
        sequence = searcher->sequence();
    }
    ~relay_peer_search() override { searcher.reset(); }

    // The searcher is started before it gets its list; an empty `sns` is a valid list and still
    // sets the rounds going.
    void querying(const std::vector<ip_endpoint>& sns) {
        searcher->start();
        std::vector<net_address> list;
        for (const ip_endpoint sn : sns) list.push_back(peer_at("sn-at-" + std::to_string(sn.port), sn));
        searcher->on_sn_list(list);
    }

    // True means only that someone waited under the sequence, not that the answer was accepted;
    // the reports show that.
    bool answer(ip_endpoint from, std::vector<relayer_info> relayers) const {
        udt_relayer_query_response response;
        response.sequence = sequence;
        // The result is chosen before `relayers` is moved from, since its content is unspecified
        // afterwards.
        response.result =
            relayers.empty() ? udt_relayer_query_response::no_relayer : udt_relayer_query_response::relayers_follow;
        response.relayers = std::move(relayers);
        return arrive(sequence, from, response);
    }

    search_reports reports;
    std::unique_ptr<sn_managed_relay_peer_searcher> searcher;
    std::uint32_t sequence = 0;
};

const std::string sn_list_offered = "peers sn-at-7001@198.18.0.1:7001 sn-at-7002@198.18.0.2:7002";
const std::string search_failed =
    "failed " + std::to_string(static_cast<std::uint32_t>(udt_result::relay_search_failed));

TEST_F(relay_peer_search, queries_every_sn_in_three_rounds_then_offers_the_sns_and_fails_with_21370015) {
    querying({sn_1, sn_2});
    EXPECT_EQ(searcher->current_state(), sn_managed_relay_peer_searcher::state::querying);
    const std::vector<udt_relayer_query> queries = link.sent_to<udt_relayer_query>(sn_1);
    ASSERT_EQ(queries.size(), 1U);
    EXPECT_EQ(queries[0].sequence, sequence);
    EXPECT_EQ(queries[0].remote_peer_id, target_id);
    EXPECT_EQ(queries[0].requestor_peer_id, test::relay_local_id);
    EXPECT_EQ(link.sent_to<udt_relayer_query>(sn_2).size(), 1U);
    EXPECT_TRUE(registered<udt_relayer_query_response>(sequence));

    // The first round left at 0 ms. The second is not out at 2900 ms but is at 3000; the third is
    // out by 8900 ms, still without a report, and the search ends at 9000.
    pass(2900ms);
    EXPECT_EQ(link.sent.size(), 2U);
    pass(100ms);
    EXPECT_EQ(link.sent.size(), 4U);
    pass(5900ms);
    EXPECT_EQ(link.sent.size(), 6U);
    EXPECT_THAT(reports.reports, IsEmpty());

    pass(100ms);
    EXPECT_THAT(reports.reports, ElementsAre(sn_list_offered, search_failed));
    EXPECT_FALSE(registered<udt_relayer_query_response>(sequence));
    // The owner's stop during the failure report holds: more time brings no fourth round.
    pass(10000ms);
    EXPECT_EQ(link.sent.size(), 6U);
}

TEST_F(relay_peer_search, with_no_sn_the_rounds_still_run_and_end_with_an_empty_offer) {
    querying({});
    pass(9000ms);
    EXPECT_THAT(reports.reports, ElementsAre("peers", search_failed));
    EXPECT_TRUE(link.sent.empty());
}

// An answer names relayers by their IPv4 number; the rounds go on to their end, and their answers are not taken.
TEST_F(relay_peer_search, the_first_answer_that_names_relayers_is_reported_and_the_rounds_run_to_their_end) {
    querying({sn_1, sn_2});
    const std::vector<relayer_info> relayers{{"relayer-0000001", ip_address{{10, 1, 2, 3}}.network_order(), 4500, 1},
                                             {"relayer-0000002", ip_address{{10, 1, 2, 4}}.network_order(), 4501, 0}};
    EXPECT_TRUE(answer(sn_2, relayers));
    EXPECT_THAT(reports.reports, ElementsAre("peers relayer-0000001@10.1.2.3:4500 relayer-0000002@10.1.2.4:4501"));
    EXPECT_EQ(searcher->current_state(), sn_managed_relay_peer_searcher::state::answered);
    // The first answer that named relayers ended the wait, so nobody is registered for a second
    // one.
    EXPECT_FALSE(answer(sn_1, relayers));

    pass(9000ms);
    EXPECT_EQ(link.sent_to<udt_relayer_query>(sn_1).size(), 3U);
    // An accepted answer does not cancel the ending: at 9000 ms the SNs are still offered and the
    // failure still reported. The wildcard stands for the report checked above.
    EXPECT_THAT(reports.reports, ElementsAre(testing::_, sn_list_offered, search_failed));
}

TEST_F(relay_peer_search, an_empty_answer_ends_the_wait_for_answers_but_not_the_rounds) {
    querying({sn_1});
    EXPECT_TRUE(answer(sn_1, {}));
    EXPECT_FALSE(registered<udt_relayer_query_response>(sequence));
    // Unlike an answer with relayers, an empty one leaves the state at querying, although later
    // answers find nobody waiting.
    EXPECT_EQ(searcher->current_state(), sn_managed_relay_peer_searcher::state::querying);
    EXPECT_FALSE(answer(sn_1, {{"relayer-0000001", 1, 2, 0}}));
    EXPECT_THAT(reports.reports, IsEmpty());

    pass(9000ms);
    EXPECT_THAT(reports.reports, ElementsAre("peers sn-at-7001@198.18.0.1:7001", search_failed));
}

// Anyone could otherwise steer the stream through relayers of its choosing.
TEST_F(relay_peer_search, an_answer_from_a_host_that_was_not_queried_is_ignored) {
    querying({sn_1});
    // Right IP but wrong port, then an SN that was not on the list. Both reach the handler, hence
    // true, and it discards them while staying registered for a genuine answer.
    EXPECT_TRUE(answer({sn_1.ip, 7999}, {{"relayer-0000001", 1, 2, 0}}));
    EXPECT_TRUE(answer(sn_2, {{"relayer-0000001", 1, 2, 0}}));
    EXPECT_THAT(reports.reports, IsEmpty());
    EXPECT_TRUE(registered<udt_relayer_query_response>(sequence));
}

TEST_F(relay_peer_search, a_failed_lookup_is_passed_on_and_a_stop_leaves_nothing_behind) {
    searcher->start();
    searcher->on_sn_failed(static_cast<std::uint32_t>(udt_result::no_usable_sn));
    EXPECT_THAT(reports.reports, ElementsAre("failed 21370001"));

    // The failure above made the owner stop the searcher, so the next steps also show that it can
    // be started again.
    reports.reports.clear();
    querying({sn_1});
    searcher->stop();
    EXPECT_EQ(searcher->current_state(), sn_managed_relay_peer_searcher::state::idle);
    EXPECT_FALSE(registered<udt_relayer_query_response>(sequence));
    pass(10000ms);
    // The single query is the first round of the second start; the first start failed before it
    // had an SN to ask. A stop by the owner is not reported as a failure.
    EXPECT_EQ(link.sent.size(), 1U);
    EXPECT_THAT(reports.reports, IsEmpty());
}

} // namespace
} // namespace vantrel
