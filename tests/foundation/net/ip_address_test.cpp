#include "foundation/net/ip_address.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ip_address, keeps_the_first_octet_in_the_low_byte) {
    EXPECT_EQ(string_to_ip("127.0.0.1").network_order(), 0x0100007FU);
    EXPECT_EQ(ip_to_string(ip_address::from_network_order(0xFE0201C6)), "198.1.2.254");
    EXPECT_EQ(ip_to_wstring(ip_address{{10, 0, 0, 5}}), u"10.0.0.5");
}

TEST(ip_address, a_text_that_is_no_address_gives_all_ones) {
    for (const char* text : {"", "localhost", "1.2.3.4.5", "256.0.0.1", "1.2.3.x", "255.255.255.255"})
        EXPECT_EQ(string_to_ip(text).network_order(), 0xFFFFFFFFU) << text;
}

} // namespace
} // namespace vantrel
