#include "foundation/store/setting.h"
#include "transfer/runtime/transfer_settings.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(transfer_settings, a_stored_value_takes_effect_at_the_next_load) {
    load_transfer_settings();
    setting::set_int("peer_download", "P2P_NAT_CHECK_INTERVAL", 500);
    EXPECT_EQ(transfer_settings::current().nat_check_interval, 1000ms);

    load_transfer_settings();
    EXPECT_EQ(transfer_settings::current().nat_check_interval, 500ms);
    EXPECT_EQ(transfer_settings::current().keep_alive_recv, 180s);
}

} // namespace
} // namespace vantrel
