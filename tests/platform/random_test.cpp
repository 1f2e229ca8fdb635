#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>

namespace vantrel::platform {
namespace {

TEST(random_draw, covers_exactly_fifteen_bits) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2'000'000; ++i) seen.insert(random_draw());
    EXPECT_EQ(seen.size(), 32768U);
    EXPECT_EQ(*seen.rbegin(), 32767U);
}

} // namespace
} // namespace vantrel::platform
