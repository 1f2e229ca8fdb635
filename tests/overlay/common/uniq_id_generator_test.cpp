#include "overlay/common/uniq_id_generator.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(UniqIDGenerator, HandsOutConsecutiveNumbers) {
    UniqIDGenerator generator(5000);
    EXPECT_EQ(generator.next(), 5001u);
    EXPECT_EQ(generator.next(), 5002u);
}

TEST(UniqIDGenerator, NeverGoesBelowOneHundred) {
    UniqIDGenerator low(3);
    EXPECT_EQ(low.next(), 100u);
    EXPECT_EQ(low.next(), 101u);

    UniqIDGenerator wrapping(0xFFFFFFFE);
    EXPECT_EQ(wrapping.next(), 0xFFFFFFFFu);
    EXPECT_EQ(wrapping.next(), 100u);
}

TEST(UniqIDGenerator, InstanceLivesUntilDestroyed) {
    const std::uint32_t first = UniqIDGenerator::Instance().next();
    EXPECT_GE(first, 100u);
    EXPECT_EQ(UniqIDGenerator::Instance().next(), first + 1);
    UniqIDGenerator::destroy();
    EXPECT_GE(UniqIDGenerator::Instance().next(), 100u);
    UniqIDGenerator::destroy();
}

} // namespace
} // namespace vantrel
