/*
 * Checks that a lookup returns the host's value whenever the key exists, even if that value is
 * empty, and the caller's fallback otherwise.
 */
#include "host/services/property_map.h"
#include "transfer/runtime/zr_pmap.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(zr_pmap, gives_the_fallback_only_when_the_host_has_no_answer) {
    const auto service = make_com<host::property_map>();
    service->set("s", "one", 1);
    service->set("s", "two", 2);
    service->set("s", "empty", "");
    const zr_pmap configuration(service);

    EXPECT_TRUE(configuration.get_bool("s", "one", false));
    // Only 1 has been seen to read as true: the stored 2 gives false and overrides the fallback of
    // true.
    EXPECT_FALSE(configuration.get_bool("s", "two", true));
    EXPECT_EQ(configuration.get_u64("s", "two", 9), 2U);
    EXPECT_EQ(configuration.get_string("s", "empty", "fallback"), "");

    // Two ways to have no answer: a service without the key, and no service at all.
    for (const zr_pmap& silent : {configuration, zr_pmap()}) {
        EXPECT_TRUE(silent.get_bool("s", "absent", true));
        EXPECT_EQ(silent.get_u64("s", "absent", 9), 9U);
        EXPECT_EQ(silent.get_string("s", "absent", "fallback"), "fallback");
    }
}

} // namespace
} // namespace vantrel
