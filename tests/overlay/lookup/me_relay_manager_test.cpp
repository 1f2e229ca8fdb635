#include "lookup_fixture.h"
#include "overlay/lookup/get_sn_answer.h"
#include "overlay/lookup/lookup_exchange.h"
#include "overlay/lookup/me_relay_manager.h"
#include "overlay/lookup/sn_cache.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using overlay::netid;
using test::fake_overlay;
using test::message;
using test::peers_of;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr auto failed = static_cast<std::uint8_t>(get_sn_result::failed);
constexpr auto found = static_cast<std::uint8_t>(get_sn_result::sns);

/// Answers every relayed question with `sns`, one hop back.
fake_overlay::script answering_relay(std::vector<netid> sns) {
    return [=](const message& received) -> std::unique_ptr<message> {
        const auto* request = dynamic_cast<const overlay::commandrelaygetsn*>(&received);
        if (!request) return nullptr;
        auto answer = std::make_unique<overlay::commandrelaygetsnresp>();
        answer->result = found;
        answer->requestnetid = request->requestnetid;
        for (const netid& sn : sns) answer->requestsn.push_back(sn);
        answer->relaytimes = static_cast<std::uint8_t>(request->relaytimes - 1);
        return answer;
    };
}

/// A requester at `requester` asks this SN, which knows nobody in its cache and relays to the addresses that the
/// network object names.
class me_relay_test : public test::lookup_fixture {
public:
    me_relay_test() { overlay.add(requester); }

    /// COMMAND_GET_SN for `relay_times` 0, else COMMAND_RELAY_GET_SN that has come so far.
    void ask(std::uint8_t relay_times = 0) {
        overlay.connect_from(requester);
        run_until_idle();
        ASSERT_EQ(accepted.size(), 1u);
        std::unique_ptr<P2pNetworkSocket> socket = std::move(accepted[0]);
        accepted.clear();
        std::unique_ptr<message> reply;
        if (relay_times == 0) {
            overlay::commandgetsn request;
            request.requestnetid = target;
            reply = AnswerGetSn(request, socket);
        } else {
            overlay::commandrelaygetsn request;
            request.requestnetid = target;
            request.relaytimes = relay_times;
            reply = AnswerRelayGetSn(request, socket);
        }
        ASSERT_EQ(reply, nullptr) << "relayed";
        run_until_idle();
    }

    std::vector<std::unique_ptr<message>>& answers() { return overlay.at(requester).received; }

    static constexpr ip_endpoint requester = other(50);
    const netid target = node({1, 2, 3}, 3, "peer", {requester});
};

struct hop_case {
    const char* why;
    std::uint8_t relay_times;   ///< of the question that arrives
    bool answered_as_first;     ///< with COMMAND_GET_SN_RESP
    std::uint8_t relayed_times; ///< of the answer otherwise
};

void PrintTo(const hop_case& each, std::ostream* out) {
    *out << each.why;
}

class me_relay_hop_test : public me_relay_test, public testing::WithParamInterface<hop_case> {};

TEST_P(me_relay_hop_test, TheAnswerGoesBackOneHop) {
    network.addresses = {ipport_of(other(1))};
    overlay.add(other(1), answering_relay({sn("x", other(8))}));
    ask(GetParam().relay_times);

    ASSERT_EQ(answers().size(), 1u);
    if (GetParam().answered_as_first) {
        const auto* answer = dynamic_cast<const overlay::commandgetsnresp*>(answers()[0].get());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->result, found);
        EXPECT_EQ(answer->requestnetid, target);
        EXPECT_THAT(peers_of(answer->requestsn), ElementsAre("x"));
    } else {
        const auto* answer = dynamic_cast<const overlay::commandrelaygetsnresp*>(answers()[0].get());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->result, found);
        EXPECT_EQ(answer->relaytimes, GetParam().relayed_times);
        EXPECT_THAT(peers_of(answer->requestsn), ElementsAre("x"));
    }
    std::vector<std::string> cached;
    for (const auto& [key, entry] : SnCache::Instance().entries()) cached.push_back(entry.id.peerid);
    EXPECT_THAT(cached, ElementsAre("x"));

    EXPECT_EQ(MeRelayManager::Instance().size(), 1u);
    advance(1s);
    EXPECT_EQ(MeRelayManager::Instance().size(), 0u) << "swept once the answer was through";
    EXPECT_EQ(overlay.at(requester).closes, 1);
    EXPECT_EQ(overlay.at(other(1)).closes, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, me_relay_hop_test,
                         testing::Values(hop_case{"a first question", 0, true, 0},
                                         hop_case{"relayed once before", 1, false, 0},
                                         hop_case{"relayed twice before", 2, false, 1}));

class me_relay_failure_test : public me_relay_test, public testing::WithParamInterface<hop_case> {};

TEST_P(me_relay_failure_test, WithNobodyElseToAskTheRequesterHearsOfFailure) {
    // The network object may name this SN itself among the peer's SNs; it is not asked.
    network.addresses = {ipport_of(own_address, 9999)};
    overlay.add(own_address, answering_relay({sn("x", other(8))}));
    ask(GetParam().relay_times);

    EXPECT_THAT(overlay.dialled(), IsEmpty());
    ASSERT_EQ(answers().size(), 1u);
    if (GetParam().answered_as_first) {
        const auto* answer = dynamic_cast<const overlay::commandgetsnresp*>(answers()[0].get());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->result, failed);
        EXPECT_EQ(answer->requestnetid, target);
    } else {
        const auto* answer = dynamic_cast<const overlay::commandrelaygetsnresp*>(answers()[0].get());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->result, failed);
        EXPECT_EQ(answer->relaytimes, GetParam().relayed_times);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, me_relay_failure_test,
                         testing::Values(hop_case{"a first question", 0, true, 0},
                                         hop_case{"relayed once before", 1, false, 0},
                                         hop_case{"relayed three times before", 3, false, 2}));

TEST_F(me_relay_test, AnSnThatAnswersAmissIsPassedOverAndTheSsnComesLast) {
    network.addresses = {ipport_of(ssn_address), ipport_of(other(1))};
    overlay.add(other(1), [](const message&) -> std::unique_ptr<message> {
        return std::make_unique<overlay::commandgetsnresp>(); // not the answer to a relayed question
    });
    overlay.add(ssn_address, answering_relay({sn("x", other(8))}));
    ask();
    EXPECT_THAT(overlay.dialled(), ElementsAre(other(1), ssn_address));
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_THAT(peers_of(dynamic_cast<const overlay::commandgetsnresp&>(*answers()[0]).requestsn), ElementsAre("x"));
}

TEST_F(me_relay_test, AnUnansweredRelayEndsAfterThirtySeconds) {
    network.addresses = {ipport_of(other(1))};
    overlay.add(other(1)); // accepts, and never answers
    ask();
    advance(29s);
    EXPECT_EQ(MeRelayManager::Instance().size(), 1u);
    advance(2s);
    EXPECT_EQ(MeRelayManager::Instance().size(), 0u);
    EXPECT_THAT(answers(), IsEmpty());
    EXPECT_EQ(overlay.at(requester).closes, 1) << "the requester learns that nothing will come";
}

TEST_F(me_relay_test, PastTheBoundTheOldestRelayIsGivenUpForTheNewcomer) {
    network.addresses = {ipport_of(other(1))};
    overlay.add(other(1)); // accepts, and never answers
    for (std::size_t asked = 0; asked < MeRelayManager::max_relayed; ++asked) ask();
    EXPECT_EQ(overlay.at(requester).closes, 0);
    ask();
    EXPECT_EQ(MeRelayManager::Instance().size(), MeRelayManager::max_relayed);
    EXPECT_EQ(overlay.at(requester).closes, 1) << "the oldest requester learns that nothing will come";
    EXPECT_EQ(overlay.at(other(1)).closes, 1) << "and its question is withdrawn";
}

TEST_F(me_relay_test, ARelayWhoseRequesterLeftIsSwept) {
    network.addresses = {ipport_of(other(1))};
    overlay.add(other(1));
    ask();
    overlay.close(requester);
    advance(1s);
    EXPECT_EQ(MeRelayManager::Instance().size(), 0u);
    EXPECT_EQ(overlay.at(other(1)).closes, 1);
}

} // namespace
} // namespace vantrel
