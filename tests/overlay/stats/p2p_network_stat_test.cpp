#include "foundation/store/setting.h"
#include "host/services/property_map.h"
#include "host/services/service_provider.h"
#include "host/services/statistics_table.h"
#include "overlay/common/local_node_info.h"
#include "overlay/stats/p2p_network_stat.h"
#include "support/manual_clock.h"
#include "transfer/runtime/host_services.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using host::statistic;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::int64_t unset = 4294967295;
const std::string section = "last_session_stat";

/// Takes down what the object hands over while it says that it is ready.
class recording_service final : public com_object<IStatisticsService> {
public:
    HRESULT RegisterObject(IStatObject*) noexcept override { return E_NOTIMPL; }
    HRESULT UnregisterObject(IStatObject*) noexcept override { return E_NOTIMPL; }
    HRESULT RegisterObject2(IStatObject* object) noexcept override {
        registered.emplace_back(object);
        return S_OK;
    }
    HRESULT UnregisterObject2(IStatObject* object) noexcept override {
        return std::erase(registered, com_ptr(object)) != 0 ? S_OK : S_FALSE;
    }
    HRESULT NotifyObject(GUID, IStatObject* object) noexcept override {
        com_ptr<IStatisticsData> data;
        object->GetData(data.put_void());
        const auto* table = dynamic_cast<host::statistics_table*>(data.get());
        exports.push_back(table ? table->values() : std::vector<statistic>{});
        return S_OK;
    }

    std::vector<com_ptr<IStatObject>> registered;
    std::vector<std::vector<statistic>> exports;
};

std::int64_t stored(const std::string& key) {
    return setting::get_int64(section, key, -1);
}

void store(const std::string& key, std::int64_t value) {
    setting::set_int64(section, key, value);
}

const std::vector<std::string> all_keys{"sn_online_time",          "get_sn_fail",
                                        "get_sn_try_times",        "join_net_time",
                                        "lv3_max_children_number", "lv2_max_children_number",
                                        "lv1_max_children_number", "lv0_max_children_number",
                                        "total_network_flow",      "get_sn_count",
                                        "get_sn_total_time",       "relay_get_sn_count",
                                        "relay_get_sn_total_times"};

class P2pNetworkStatTest : public testing::Test {
public:
    P2pNetworkStatTest() {
        provider->OfferService(IStatisticsService::iid, service.get());
        configuration->set("vantrel_com_stat", "switch", 1);
    }
    ~P2pNetworkStatTest() override {
        P2pNetworkStat::Destroy();
        host_services::instance().detach();
        LocalNodeInfo::destroy();
    }

    void attach_host() { host_services::instance().attach(*provider, zr_pmap(configuration)); }

    void every_key_is(std::int64_t value) {
        for (const std::string& key : all_keys) EXPECT_EQ(stored(key), value) << key;
    }

    test::manual_clock clock{100s};
    com_ptr<host::service_provider> provider = make_com<host::service_provider>();
    com_ptr<recording_service> service = make_com<recording_service>();
    com_ptr<host::property_map> configuration = make_com<host::property_map>();
    P2pNetworkStat& stat = P2pNetworkStat::Instance();
};

TEST_F(P2pNetworkStatTest, StopSavesTheRunAndLeavesWhatWasNotCountedUnset) {
    stat.Start();
    clock.advance(7s);
    stat.get_sn_attempt();
    stat.get_sn_attempt();
    stat.get_sn_failure();
    stat.get_sn_failure();
    GetLocalNodeInfo().state = node_state::joined;
    stat.joined();
    stat.get_sn_attempt(); // neither counts once joined
    stat.get_sn_failure();
    clock.advance(5s);
    stat.joined(); // the first join is the one measured
    stat.children_count(2, 5);
    stat.children_count(2, 3);
    stat.children_count(0, 0);
    stat.children_count(4, 9); // no such level
    stat.get_sn_done(3);
    stat.get_sn_done(5);
    stat.relayed_get_sn_done(2);
    clock.advance(100s);
    stat.Stop();

    const std::pair<const char*, std::int64_t> expected[] = {
        {"sn_online_time", 112},
        {"get_sn_fail", 1},
        {"get_sn_try_times", 2},
        {"join_net_time", 7},
        {"lv3_max_children_number", unset},
        {"lv2_max_children_number", 5},
        {"lv1_max_children_number", unset},
        {"lv0_max_children_number", 0},
        {"total_network_flow", 0}, // this test sends nothing
        {"get_sn_count", 2},
        {"get_sn_total_time", 8},
        {"relay_get_sn_count", 1},
        {"relay_get_sn_total_times", 2},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(stored(key), value) << key;
}

TEST_F(P2pNetworkStatTest, ARestartedJoinMeasuresAgain) {
    stat.Start();
    stat.get_sn_attempt();
    stat.get_sn_failure();
    clock.advance(4s);
    stat.joined();
    stat.get_sn_done(3);
    stat.join_started();
    clock.advance(2s);
    stat.joined();
    stat.Stop();
    EXPECT_EQ(stored("join_net_time"), 2);
    EXPECT_EQ(stored("get_sn_try_times"), unset);
    EXPECT_EQ(stored("get_sn_fail"), unset);
    EXPECT_EQ(stored("get_sn_count"), 1) << "only the join measurements start again";
}

TEST_F(P2pNetworkStatTest, StartHandsThePreviousRunToTheHost) {
    store("sn_online_time", 3000);
    store("get_sn_try_times", 4);
    store("get_sn_fail", unset);
    store("join_net_time", 9);
    store("lv1_max_children_number", 0);
    store("total_network_flow", 1000); // less than a byte a second: no average
    store("get_sn_count", 2);
    store("get_sn_total_time", 9);
    store("relay_get_sn_count", 0);
    store("relay_get_sn_total_times", 5);
    attach_host();
    stat.Start();
    ASSERT_EQ(service->registered.size(), 1u);
    EXPECT_THAT(service->exports, ElementsAre(ElementsAre(statistic{"p2p_network2_stat.sn_online_time", "3000"},
                                                          statistic{"p2p_network2_stat.get_sn_try_times", "4"},
                                                          statistic{"p2p_network2_stat.join_net_time", "9"},
                                                          statistic{"p2p_network2_stat.lv1_max_children_number", "0"},
                                                          statistic{"p2p_network2_stat.average_get_sn_time", "4"})));
    com_ptr<IStatisticsData> data;
    EXPECT_EQ(service->registered[0]->GetData(data.put_void()), E_FAIL) << "the values went with the notice";
    EXPECT_EQ(stored("sn_online_time"), 3000) << "the stored run stays until this one is saved";
}

TEST_F(P2pNetworkStatTest, APreviousRunWithoutOnlineTimeIsMarkedUnset) {
    for (const std::int64_t online_time : {std::int64_t{0}, unset}) {
        SCOPED_TRACE(online_time);
        for (const std::string& key : all_keys) store(key, 5);
        store("sn_online_time", online_time);
        attach_host();
        stat.Start();
        EXPECT_THAT(service->exports, IsEmpty());
        every_key_is(unset);
        stat.Stop();
        host_services::instance().detach();
    }
}

TEST_F(P2pNetworkStatTest, TheLocalSsnExportsNothing) {
    store("sn_online_time", 3000);
    GetLocalNodeInfo().is_local_ssn = true;
    attach_host();
    stat.Start();
    EXPECT_THAT(service->exports, IsEmpty());
    EXPECT_EQ(service->registered.size(), 1u);
}

TEST_F(P2pNetworkStatTest, WithTheSwitchOffTheHostHearsNothingButTheRunIsSaved) {
    configuration->set("vantrel_com_stat", "switch", 0);
    store("sn_online_time", 3000);
    attach_host();
    stat.Start();
    clock.advance(10s);
    stat.Stop();
    EXPECT_THAT(service->registered, IsEmpty());
    EXPECT_THAT(service->exports, IsEmpty());
    EXPECT_EQ(stored("sn_online_time"), 10);
}

TEST_F(P2pNetworkStatTest, TheHostsResetExportsAgainThreeTimes) {
    store("sn_online_time", 3000);
    attach_host();
    stat.Start();
    const com_ptr<IStatObject> shown = service->registered.at(0);
    for (int i = 0; i < 3; ++i) shown->Update(0, 0, 0, 0, 1, 0);
    EXPECT_EQ(service->exports.size(), 4u);
    shown->Update(0, 0, 0, 0, 1, 0);
    EXPECT_EQ(service->exports.size(), 4u);
    every_key_is(unset);
}

TEST_F(P2pNetworkStatTest, AResetWithoutFlagMarksTheStoredRunUnset) {
    store("sn_online_time", 3000);
    attach_host();
    stat.Start();
    service->registered.at(0)->Update(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(service->exports.size(), 1u);
    every_key_is(unset);
}

TEST_F(P2pNetworkStatTest, StopLeavesTheHostAndARestartExportsTheRunBefore) {
    attach_host();
    stat.Start();
    stat.get_sn_attempt();
    clock.advance(50s);
    stat.Stop();
    EXPECT_THAT(service->registered, IsEmpty());

    stat.Start();
    EXPECT_EQ(service->registered.size(), 1u);
    ASSERT_EQ(service->exports.size(), 1u);
    EXPECT_THAT(service->exports[0], ElementsAre(statistic{"p2p_network2_stat.sn_online_time", "50"},
                                                 statistic{"p2p_network2_stat.get_sn_try_times", "1"}));
    clock.advance(20s);
    stat.Stop();
    EXPECT_EQ(stored("sn_online_time"), 20);
    EXPECT_EQ(stored("get_sn_try_times"), unset) << "each start begins a run of its own";
}

} // namespace
} // namespace vantrel
