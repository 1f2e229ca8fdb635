#include "lookup_fixture.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/lookup/get_sn_obj.h"
#include "overlay/lookup/lookup_exchange.h"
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

struct results final : IGetSnCallBack {
    void OnGetSn(const std::set<netid>& sns) override { delivered.push_back(sns); }
    std::vector<std::set<netid>> delivered;
};

/// Answers every COMMAND_GET_SN with `result` and `sns`.
fake_overlay::script answering(get_sn_result result, std::vector<netid> sns = {}) {
    return [=](const message& received) -> std::unique_ptr<message> {
        const auto* request = dynamic_cast<const overlay::commandgetsn*>(&received);
        if (!request) return nullptr;
        auto answer = std::make_unique<overlay::commandgetsnresp>();
        answer->result = static_cast<std::uint8_t>(result);
        answer->requestnetid = request->requestnetid;
        for (const netid& sn : sns) answer->requestsn.push_back(sn);
        return answer;
    };
}

class get_sn_obj_test : public test::lookup_fixture {
public:
    /// A lookup of a leaf in field 1.2.3, started with these candidates, owned by `DeleteObjManager`.
    void start(const std::vector<ip_endpoint>& candidates, std::uint32_t request_id = 7) {
        auto* lookup = new GetSnObj(&sink);
        lookup->set_netid(target);
        std::vector<overlay::ipport> addresses;
        for (const ip_endpoint address : candidates) addresses.push_back(ipport_of(address));
        lookup->set_candidates(addresses);
        lookup->set_spare(addresses);
        lookup->set_request_id(request_id);
        lookup->Start();
    }

    const netid target = node({1, 2, 3}, 3, "peer", {other(99)});
    results sink;
};

struct tries_case {
    int candidates;
    std::uint32_t max_tries;
    std::size_t asked;
};

void PrintTo(const tries_case& each, std::ostream* out) {
    *out << each.candidates << " candidates, at most " << each.max_tries << " tries";
}

class get_sn_obj_tries_test : public get_sn_obj_test, public testing::WithParamInterface<tries_case> {};

TEST_P(get_sn_obj_tries_test, CandidatesThatFailAreAskedUntilMaxGetsnTimes) {
    GetP2pNetWorkSetting().max_get_sn_times = GetParam().max_tries;
    std::vector<ip_endpoint> candidates;
    for (int index = 1; index <= GetParam().candidates; ++index) {
        candidates.push_back(other(index));
        overlay.add(other(index), answering(get_sn_result::failed));
    }
    start(candidates);
    run_until_idle();

    EXPECT_EQ(overlay.dialled().size(), GetParam().asked);
    EXPECT_EQ(std::set(overlay.dialled().begin(), overlay.dialled().end()).size(), GetParam().asked);
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_THAT(sink.delivered[0], IsEmpty());
    EXPECT_TRUE(logged("Get sn fail, all sn has tried!"));
    EXPECT_TRUE(logged("getsn resp returns FAIL_GET_SN"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, get_sn_obj_tries_test,
    testing::Values(tries_case{10, 8, 8}, // the counter ends it
                                          // A failed SN leaves the spare list, so nothing is left to try again.
                    tries_case{3, 8, 3}));

TEST_F(get_sn_obj_test, TheSsnIsTriedLastWhateverItsTcpPort) {
    overlay.add(ssn_address, answering(get_sn_result::failed));
    overlay.add(other(1), answering(get_sn_result::failed));
    start({ssn_address, other(1)});
    run_until_idle();
    EXPECT_THAT(overlay.dialled(), ElementsAre(other(1), ssn_address));
}

TEST_F(get_sn_obj_test, FieldSnsReplaceTheCandidatesAndFailedOnesTravelAsUnusable) {
    const netid f1 = sn("f1", other(3)), f2 = sn("f2", other(7)), x = sn("x", other(8));
    netid two_addresses = node({1, 2, 3}, 2, "two", {other(5), other(6)});
    overlay.add(other(1), answering(get_sn_result::field_sns, {f1, sn("own", other(4)), two_addresses, f2}));
    overlay.add(other(2), answering(get_sn_result::sns, {sn("never", other(9))}));
    overlay.add(other(3), answering(get_sn_result::failed));
    overlay.add(other(7), answering(get_sn_result::sns, {x}));
    start({other(1), other(2)});
    run_until_idle();

    EXPECT_THAT(overlay.dialled(), ElementsAre(other(1), other(3), other(7)));
    const auto* last_request = dynamic_cast<const overlay::commandgetsn*>(overlay.at(other(7)).received.at(0).get());
    ASSERT_NE(last_request, nullptr);
    EXPECT_THAT(peers_of(last_request->unusablesn), ElementsAre("f1"));
    EXPECT_EQ(last_request->requestnetid, target);
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_THAT(peers_of(sink.delivered[0]), ElementsAre("x"));
    std::vector<std::string> cached;
    for (const auto& [key, entry] : SnCache::Instance().entries()) cached.push_back(entry.id.peerid);
    EXPECT_THAT(cached, ElementsAre("f1", "f2", "x"));
    EXPECT_TRUE(logged("getsn resp returns SUCCESS_GET_FIELD_SN"));
}

TEST_F(get_sn_obj_test, AnUnreachableSnIsPassedOver) {
    overlay.add(other(1)).silent = true;
    overlay.add(other(2), answering(get_sn_result::sns, {sn("x", other(8))}));
    start({other(1), other(2)});
    advance(15s);
    EXPECT_THAT(overlay.dialled(), ElementsAre(other(1), other(2)));
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_THAT(peers_of(sink.delivered[0]), ElementsAre("x"));
    EXPECT_TRUE(logged("connect fail!"));
}

TEST_F(get_sn_obj_test, AnAnswerAfterTheTimeOutDeliversNothing) {
    overlay.add(other(1)); // accepts, and keeps its answer
    start({other(1)});
    run_until_idle();
    advance(89s);
    EXPECT_THAT(sink.delivered, IsEmpty());
    advance(1s);
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_THAT(sink.delivered[0], IsEmpty());
    EXPECT_TRUE(logged("Fail to get sn, it's time out"));

    overlay::commandgetsnresp late;
    late.result = static_cast<std::uint8_t>(get_sn_result::sns);
    late.requestsn.push_back(sn("x", other(8)));
    overlay.send(other(1), late);
    run_until_idle();
    EXPECT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(DeleteObjManager::Instance().delete_by_id(7), -1) << "deleted after its result";
}

enum class deletion { cancelled_by_id, overlay_stopped };

void PrintTo(deletion how, std::ostream* out) {
    *out << (how == deletion::cancelled_by_id ? "cancelled by id" : "overlay stopped");
}

class get_sn_obj_deletion_test : public get_sn_obj_test, public testing::WithParamInterface<deletion> {};

TEST_P(get_sn_obj_deletion_test, ALookupDeletedBeforeItsResultDeliversNothing) {
    overlay.add(other(1)); // accepts, and keeps its answer
    start({other(1)});
    run_until_idle();
    ASSERT_EQ(overlay.at(other(1)).received.size(), 1u);

    if (GetParam() == deletion::cancelled_by_id)
        EXPECT_EQ(DeleteObjManager::Instance().delete_by_id(7), 0);
    else
        DeleteObjManager::Destroy();
    overlay::commandgetsnresp answer;
    answer.result = static_cast<std::uint8_t>(get_sn_result::sns);
    answer.requestsn.push_back(sn("x", other(8)));
    overlay.send(other(1), answer);
    advance(100s);
    EXPECT_THAT(sink.delivered, IsEmpty());
    EXPECT_EQ(overlay.at(other(1)).closes, 1) << "its socket went with it";
}

INSTANTIATE_TEST_SUITE_P(Cases, get_sn_obj_deletion_test,
                         testing::Values(deletion::cancelled_by_id, deletion::overlay_stopped));

TEST_F(get_sn_obj_test, WithoutCandidatesItFailsAtOnceAndIsDeletedLater) {
    start({});
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_THAT(sink.delivered[0], IsEmpty());
    run_until_idle();
    EXPECT_EQ(DeleteObjManager::Instance().delete_by_id(7), -1);
}

} // namespace
} // namespace vantrel
