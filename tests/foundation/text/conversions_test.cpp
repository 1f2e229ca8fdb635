#include "foundation/text/conversions.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace vantrel {
namespace {

TEST(conversions, print_numbers_up_to_their_limits) {
    EXPECT_EQ(i64_to_string(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(u64_to_string(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(float_to_string(0.1F), "0.100000");
    EXPECT_EQ(double_to_string(-2.0000005001), "-2.000001");
    EXPECT_EQ(double_to_string(-DBL_MAX).size(), 1U + 309 + 7);
    EXPECT_EQ(bytes_to_hex(test::hex("00 AB 7f")), "00AB7F");
}

TEST(conversions, only_true_and_one_are_true) {
    for (const char* text : {"true", "TRUE", "1"}) EXPECT_TRUE(string_to_bool(text)) << text;
    for (const char* text : {"yes", "", "2", "true ", "01"}) EXPECT_FALSE(string_to_bool(text)) << text;
}

} // namespace
} // namespace vantrel
