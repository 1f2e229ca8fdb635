#include "transfer/runtime/local_address.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(choose_local_address, takes_the_first_that_a_peer_could_send_to) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "0.0.0.0"},
        {{"0.0.0.0", "127.0.1.1", "169.254.1.2", "10.0.0.5", "10.0.0.6"}, "10.0.0.5"},
        {{"224.0.0.1", "240.0.0.1", "255.255.255.255", "", "text"}, "0.0.0.0"},
        {{"169.253.0.1"}, "169.253.0.1"},
        {{"223.255.255.1"}, "223.255.255.1"},
    };
    for (const auto& [addresses, chosen] : cases) {
        std::vector<zr::win32::net::local_host_t::adapter> adapters;
        for (const std::string& address : addresses) adapters.emplace_back().ip = address;
        EXPECT_EQ(ip_to_string(choose_local_address(adapters)), chosen);
    }
}

} // namespace
} // namespace vantrel
