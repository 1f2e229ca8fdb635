#include "foundation/com/string_setter.h"
#include "host/services/statistics_service.h"

#include <gmock/gmock.h>

namespace vantrel::host {
namespace {

using testing::ElementsAre;

class fixed_statistics final : public com_object<IStatObject> {
public:
    HRESULT GetName(IStringSetter* name) noexcept override { return deliver_text(name, "fixed"); }
    HRESULT GetData(void** data) noexcept override { return table->QueryInterface(IStatisticsData::iid, data); }
    HRESULT Update(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t) noexcept override {
        return S_OK;
    }

    com_ptr<statistics_table> table = make_com<statistics_table>();
};

TEST(statistics_service, lists_the_latest_values_in_the_order_of_their_first_setting) {
    const auto object = make_com<fixed_statistics>();
    const auto child = make_com<statistics_table>();
    child->SetString(1, "c", 4, "text");
    object->table->SetSection(1, "s");
    object->table->SetUInt64(1, "z", 1);
    object->table->SetChild(1, "m", child.get());
    object->table->SetInt32(1, "a", -2);
    object->table->SetUInt64(1, "z", 5000000000);

    const auto service = make_com<statistics_service>();
    service->RegisterObject(object.get());
    EXPECT_THAT(service->values(),
                ElementsAre(statistic{"s.z", "5000000000"}, statistic{"s.m.c", "text"}, statistic{"s.a", "-2"}));

    com_ptr<IStatisticsData> found;
    EXPECT_EQ(object->table->GetChild(1, "m", found.put()), S_OK);
    EXPECT_EQ(fetch_text([&](IStringSetter* setter) { return found->GetString(1, "c", setter); }), "text");
    EXPECT_TRUE(failed(object->table->GetChild(1, "z", found.put())));
}

TEST(statistics_service, an_object_leaves_only_the_list_that_it_is_in) {
    const auto service = make_com<statistics_service>();
    const auto polled = make_com<fixed_statistics>();
    const auto notifying = make_com<fixed_statistics>();
    service->RegisterObject2(notifying.get());
    service->RegisterObject(polled.get());
    EXPECT_EQ(service->RegisterObject(polled.get()), S_FALSE);
    EXPECT_EQ(service->UnregisterObject(notifying.get()), S_FALSE);
    EXPECT_EQ(service->objects().size(), 2U);
    EXPECT_EQ(service->NotifyObject(EVENT_StatisticsReady, notifying.get()), S_OK);

    service->UnregisterObject(polled.get());
    service->UnregisterObject2(notifying.get());
    EXPECT_TRUE(service->objects().empty());
}

} // namespace
} // namespace vantrel::host
