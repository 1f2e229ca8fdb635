#include "host/services/property_map.h"
#include "host/services/service_provider.h"

#include <gtest/gtest.h>

namespace vantrel::host {
namespace {

TEST(service_provider, holds_a_service_from_its_offer_to_its_withdrawal) {
    const auto provider = make_com<service_provider>();
    const auto map = make_com<property_map>();
    EXPECT_FALSE(provider->find<IPropertyMap>());

    ASSERT_EQ(provider->OfferService(IPropertyMap::iid, map.get()), S_OK);
    EXPECT_EQ(provider->find<IPropertyMap>().get(), map.get());
    EXPECT_FALSE(provider->find<IStatisticsService>());

    EXPECT_EQ(provider->WithdrawService(IPropertyMap::iid), S_OK);
    EXPECT_EQ(provider->WithdrawService(IPropertyMap::iid), S_FALSE);
    EXPECT_FALSE(provider->find<IPropertyMap>());
    map->AddRef();
    EXPECT_EQ(map->Release(), 1U);
}

TEST(service_provider, creates_statistics_data_and_nothing_else) {
    const auto provider = make_com<service_provider>();
    com_ptr<IStatisticsData> data;
    EXPECT_EQ(provider->CreateObject(CLSID_StatisticsData, IStatisticsData::iid, data.put_void()), S_OK);
    EXPECT_TRUE(data);
    EXPECT_EQ(provider->CreateObject(CLSID_StatisticsData, IPropertyMap::iid, data.put_void()), E_NOINTERFACE);
    EXPECT_EQ(provider->CreateObject(GUID{}, IStatisticsData::iid, data.put_void()), CLASS_E_CLASSNOTAVAILABLE);
}

} // namespace
} // namespace vantrel::host
