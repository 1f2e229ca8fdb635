#include "transfer/wire/seq32.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(seq32, orders_across_the_wrap) {
    const struct {
        std::uint32_t later, earlier;
        std::int32_t distance;
    } cases[] = {
        {1, 0, 1},
        {5, 0xFFFFFFFE, 7},
        {0x7FFFFFFF, 0, INT32_MAX},
        {0, 0x80000001, INT32_MAX},
    };
    for (const auto& c : cases) {
        const seq32 later(c.later), earlier(c.earlier);
        EXPECT_EQ(later - earlier, c.distance) << c.later;
        EXPECT_EQ(earlier - later, -c.distance) << c.later;
        EXPECT_GT(later, earlier) << c.later;
        EXPECT_LT(earlier, later) << c.later;
        EXPECT_EQ(earlier + static_cast<std::uint32_t>(c.distance), later) << c.later;
    }
}

} // namespace
} // namespace vantrel
