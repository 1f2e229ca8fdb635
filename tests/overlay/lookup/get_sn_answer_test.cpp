#include "lookup_fixture.h"
#include "overlay/common/local_node_info.h"
#include "overlay/lookup/get_sn_answer.h"
#include "overlay/lookup/lookup_exchange.h"
#include "overlay/lookup/me_relay_manager.h"
#include "overlay/lookup/sn_cache.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using overlay::netid;
using test::message;
using test::peers_of;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

constexpr auto failed = static_cast<std::uint8_t>(get_sn_result::failed);

/// The SN's answers to a requester at `requester`, over a session that the requester opened.
class get_sn_answer_test : public test::lookup_fixture {
public:
    get_sn_answer_test() {
        overlay.add(requester);
        overlay.connect_from(requester);
        run_until_idle();
        EXPECT_EQ(accepted.size(), 1u);
        socket = std::move(accepted.at(0));
        accepted.clear();
    }

    std::unique_ptr<message> ask(std::uint8_t relay_times = 0) {
        if (relay_times == 0) {
            overlay::commandgetsn request;
            request.requestnetid = target;
            for (const netid& id : unusable) request.unusablesn.push_back(id);
            return AnswerGetSn(request, socket);
        }
        overlay::commandrelaygetsn request;
        request.requestnetid = target;
        for (const netid& id : unusable) request.unusablesn.push_back(id);
        request.relaytimes = relay_times;
        return AnswerRelayGetSn(request, socket);
    }

    /// The first command that the node at `address` received, of class T.
    template <class T>
    const T& first_received(ip_endpoint address) {
        const auto& received = overlay.at(address).received;
        EXPECT_FALSE(received.empty());
        const T* command = received.empty() ? nullptr : dynamic_cast<const T*>(received[0].get());
        if (!command) throw std::runtime_error("no such command");
        return *command;
    }

    static constexpr ip_endpoint requester = other(50);
    netid target = node({1, 2, 3}, 3, "peer", {requester});
    std::vector<netid> unusable;
    std::unique_ptr<P2pNetworkSocket> socket;
};

TEST_F(get_sn_answer_test, ANetidWithoutFieldsIsAnsweredWithFailure) {
    target.field.clear();
    network.addresses = {ipport_of(other(1))};
    const auto direct = ask();
    const auto* answer = dynamic_cast<const overlay::commandgetsnresp*>(direct.get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->result, failed);

    const auto relayed = ask(4);
    const auto* relay_answer = dynamic_cast<const overlay::commandrelaygetsnresp*>(relayed.get());
    ASSERT_NE(relay_answer, nullptr);
    EXPECT_EQ(relay_answer->result, failed);
    EXPECT_EQ(relay_answer->relaytimes, 0);
    EXPECT_NE(socket, nullptr);
}

TEST_F(get_sn_answer_test, AnSnOfTheFieldAnswersWithTheNearestSns) {
    for (const char* peer : {"a", "b", "c", "d"}) SnCache::Instance().Add(sn(peer, other(peer[0])));
    unusable = {sn("a", other('a'))};
    const auto reply = ask();
    const auto* answer = dynamic_cast<const overlay::commandgetsnresp*>(reply.get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->result, static_cast<std::uint8_t>(get_sn_result::sns));
    EXPECT_EQ(answer->requestnetid, target);
    std::vector<netid> nearest;
    SnCache::Instance().SelectNearest(target, nearest, 3);
    EXPECT_EQ(peers_of(answer->requestsn), peers_of(nearest));
}

TEST_F(get_sn_answer_test, AnotherSnAnswersWithTheFieldSnsItKnows) {
    GetLocalNodeInfo().global_netid = node({1, 2, 4}, 2, "own", {own_address});
    for (const char* peer : {"a", "b", "c", "d"}) SnCache::Instance().Add(sn(peer, other(peer[0])));
    unusable = {sn("a", other('a'))};
    const auto reply = ask(3);
    const auto* answer = dynamic_cast<const overlay::commandrelaygetsnresp*>(reply.get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->result, static_cast<std::uint8_t>(get_sn_result::field_sns));
    EXPECT_EQ(answer->relaytimes, 2);
    EXPECT_EQ(answer->requestnetid, target);
    EXPECT_THAT(peers_of(answer->requestsn), UnorderedElementsAre("b", "c", "d"));
}

TEST_F(get_sn_answer_test, WithoutCachedSnsTheQuestionIsRelayedOneHopFurther) {
    unusable = {sn("gone", other(9))};
    network.addresses = {ipport_of(other(1))};
    overlay.add(other(1));
    EXPECT_EQ(ask(3), nullptr);
    EXPECT_EQ(socket, nullptr) << "the relay has it";
    EXPECT_EQ(MeRelayManager::Instance().size(), 1u);
    run_until_idle();
    const auto& relayed = first_received<overlay::commandrelaygetsn>(other(1));
    EXPECT_EQ(relayed.relaytimes, 4);
    EXPECT_EQ(relayed.requestnetid, target);
    EXPECT_THAT(peers_of(relayed.unusablesn), ElementsAre("gone"));
}

TEST_F(get_sn_answer_test, AFirstQuestionIsRelayedWithRelayTimesOne) {
    network.addresses = {ipport_of(other(1))};
    overlay.add(other(1));
    EXPECT_EQ(ask(), nullptr);
    run_until_idle();
    EXPECT_EQ(first_received<overlay::commandrelaygetsn>(other(1)).relaytimes, 1);
}

TEST_F(get_sn_answer_test, WithNobodyToRelayToTheAnswerIsFailure) {
    struct {
        const char* why;
        bool network;
        std::set<overlay::ipport> addresses;
        std::uint8_t relay_times;
    } const cases[] = {
        {"no network object", false, {ipport_of(other(1))}, 0},
        {"no SN known for the peer", true, {}, 0},
        {"the question has come as far as it may", true, {ipport_of(other(1))}, 255},
    };
    overlay.add(other(1));
    for (const auto& each : cases) {
        SCOPED_TRACE(each.why);
        set_overlay_network(each.network ? &network : nullptr);
        network.addresses = each.addresses;
        const auto reply = ask(each.relay_times);
        ASSERT_NE(reply, nullptr);
        EXPECT_NE(socket, nullptr);
        if (each.relay_times == 0)
            EXPECT_EQ(dynamic_cast<const overlay::commandgetsnresp&>(*reply).result, failed);
        else
            EXPECT_EQ(dynamic_cast<const overlay::commandrelaygetsnresp&>(*reply).result, failed);
    }
    run_until_idle();
    EXPECT_THAT(overlay.dialled(), IsEmpty());
    EXPECT_EQ(MeRelayManager::existing(), nullptr);
}

} // namespace
} // namespace vantrel
