/*
 * Checks the bridge between a statistics object and the host's statistics service in both
 * directions. Registering an object makes its exported values visible to the host under dotted
 * names, and a call from the host reaches the object as a reset. Unregistering cuts that link even
 * for a reference the host still holds.
 */
#include "foundation/com/string_setter.h"
#include "host/services/service_provider.h"
#include "host/services/statistics_service.h"
#include "transfer/runtime/zr_statistics.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using host::statistic;
using testing::ElementsAre;

// Exports whatever the test puts into data and remembers the reason of the last reset.
struct sample_object final : statistics_object {
    std::string_view name() const override { return "sample"; }
    const statistics_data& export_values() override { return data; }
    void reset(std::uint32_t reason) override { reset_reason = reason; }

    statistics_data data;
    std::uint32_t reset_reason = 0;
};

struct zr_statistics_test : testing::Test {
    com_ptr<host::service_provider> provider = make_com<host::service_provider>();
    com_ptr<host::statistics_service> service = make_com<host::statistics_service>();
    zr_statistics statistics{*provider, service};
    sample_object object;
};

TEST_F(zr_statistics_test, every_kind_of_value_reaches_the_host_and_can_be_read_back) {
    statistics_data child = statistics.create_data();
    child.set_string("text", "words");
    object.data = statistics.create_data();
    object.data.set_section("s");
    object.data.set_u64("large", 1ULL << 40);
    object.data.set_i32("negative", -1);
    object.data.set_child("child", child);
    statistics.register_object2(object);

    // Names are built from section, child and key, as in s.child.text, and 1 << 40 arrives as the
    // text 1099511627776.
    EXPECT_THAT(service->values(), ElementsAre(statistic{"s.large", "1099511627776"}, statistic{"s.negative", "-1"},
                                               statistic{"s.child.text", "words"}));
    EXPECT_EQ(object.data.section(), "s");
    EXPECT_EQ(object.data.get_child("child").get_string("text"), "words");
    // An absent child can still be asked for, but a write to it reports false.
    EXPECT_FALSE(object.data.get_child("absent").set_u64("key", 1));
}

TEST_F(zr_statistics_test, a_reference_that_the_host_keeps_after_unregistration_leads_nowhere) {
    // Unregistering an object that was not registered does nothing, and the registration that
    // follows works normally.
    statistics.unregister_object(object);
    statistics.register_object(object);
    const auto kept = service->objects().at(0);
    EXPECT_EQ(fetch_text([&](IStringSetter* name) { return kept->GetName(name); }), "sample");
    // Six different arguments show which one is passed on: the fifth becomes the reset reason.
    EXPECT_EQ(kept->Update(1, 2, 3, 4, 5, 6), S_OK);
    EXPECT_EQ(object.reset_reason, 5U);

    statistics.unregister_object(object);
    com_ptr<IStatisticsData> data;
    EXPECT_THAT(service->objects(), testing::IsEmpty());
    // The kept reference is still callable after unregistration, but answers with an error and no
    // longer reaches the object.
    EXPECT_EQ(kept->GetData(data.put_void()), E_UNEXPECTED);
    EXPECT_EQ(kept->Update(0, 0, 0, 0, 0, 0), E_UNEXPECTED);
}

} // namespace
} // namespace vantrel
