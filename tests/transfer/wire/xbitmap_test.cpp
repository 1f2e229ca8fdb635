#include "transfer/wire/xbitmap.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using testing::ElementsAre;

TEST(xbitmap, packs_the_highest_bit_first_and_ignores_bits_outside) {
    xbitmap map;
    map.resize(10);
    for (const std::uint32_t bit : {0U, 2U, 3U, 9U, 10U, UINT32_MAX}) map.set(bit);
    map.set(3, false);
    EXPECT_THAT(map.bytes(), ElementsAre(0xA0, 0x40));
    EXPECT_EQ(map.to_string(40), "{.40.42.49.}");
    EXPECT_FALSE(map.test(16));
}

TEST(xbitmap, resizing_clears_unless_the_count_is_not_positive) {
    xbitmap map;
    map.resize(8);
    map.set(7);
    map.resize(0);
    map.resize(-1);
    EXPECT_THAT(map.bytes(), ElementsAre(0x01));
    map.resize(8);
    EXPECT_THAT(map.bytes(), ElementsAre(0x00));
}

} // namespace
} // namespace vantrel
