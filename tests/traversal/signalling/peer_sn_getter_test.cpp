#include "overlay/entry/zr_p2p_network_interface.h"
#include "support/adapter_fixture.h"
#include "transfer/runtime/transfer_settings.h"
#include "traversal/direct/result_code.h"
#include "traversal/signalling/peer_sn_getter.h"

#include <gmock/gmock.h>

#include <optional>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

overlay::netid sn(std::string peer_id, std::vector<overlay::ipport> addresses) {
    overlay::netid id;
    id.peerid = std::move(peer_id);
    id.level = 1;
    for (const overlay::ipport& address : addresses) id.add_ipport(address);
    return id;
}

constexpr std::uint32_t address_1 = 0x0100A8C0; // 192.168.0.1
constexpr std::uint32_t address_2 = 0x0200A8C0;

TEST(peer_sn_list, takes_the_first_address_of_each_sn_and_skips_the_root_and_sns_without_one) {
    const std::set<overlay::netid> answer{
        sn("0000000000000ssn", {{address_1, 4000, 4001}}),
        sn("sn-without-address", {}),
        sn("sn-two-addresses", {{address_1, 5000, 5001}, {address_2, 6000, 6001}}),
    };
    const std::vector<net_address> list = peer_sn_getter::sn_list_of(answer);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].peer_id, "sn-two-addresses");
    EXPECT_EQ(list[0].level, 1);
    EXPECT_EQ(list[0].ip, "192.168.0.1");
    EXPECT_EQ(list[0].udp_port, 5000);
    EXPECT_EQ(list[0].tcp_port, 0);
    EXPECT_TRUE(list[0].field_id.empty());
}

struct recorded_handler final : peer_sn_getter_event_handler {
    void on_sn_list(const std::vector<net_address>& sns) override { lists.push_back(sns); }
    void on_sn_failed(std::uint32_t code) override { failures.push_back(code); }

    std::vector<std::vector<net_address>> lists;
    std::vector<std::uint32_t> failures;
};

// The overlay of these tests never joins, so it refuses every query.
class peer_sn_getter_test : public test::adapter_fixture {
protected:
    peer_sn_getter_test() {
        load_transfer_settings();
        ZrP2pNetworkInterface::Instance();
    }
    ~peer_sn_getter_test() override { ZrP2pNetworkInterface::Destroy(); }

    net_address peer() const {
        net_address address;
        address.peer_id = "remote-peer-0001";
        address.level = 2;
        address.field_id = {1, 2};
        return address;
    }

    recorded_handler handler;
};

TEST_F(peer_sn_getter_test, a_refused_query_is_asked_again_at_each_time_out_and_fails_at_the_40th) {
    peer_sn_getter getter(&handler);
    getter.start(peer());
    EXPECT_EQ(getter.current_state(), peer_sn_getter::state::refused);

    advance(39 * 2000ms);
    EXPECT_TRUE(handler.failures.empty());
    EXPECT_EQ(getter.current_state(), peer_sn_getter::state::refused);
    advance(2000ms);
    EXPECT_THAT(handler.failures, testing::ElementsAre(static_cast<std::uint32_t>(udt_result::sn_lookup_timed_out)));

    // Once only, and a second start does not ask again.
    getter.start(peer());
    advance(10 * 2000ms);
    EXPECT_EQ(handler.failures.size(), 1U);
    EXPECT_TRUE(handler.lists.empty());
}

TEST_F(peer_sn_getter_test, a_start_on_another_thread_asks_on_the_framework_thread_and_only_once) {
    peer_sn_getter getter(&handler);
    std::thread([&] {
        getter.start(peer());
        getter.start(peer());
    }).join();
    EXPECT_EQ(getter.current_state(), peer_sn_getter::state::querying);
    run_until_idle();
    EXPECT_EQ(getter.current_state(), peer_sn_getter::state::refused);
}

TEST_F(peer_sn_getter_test, a_getter_deleted_on_another_thread_while_it_asks_hears_nothing_more) {
    auto getter = std::make_unique<peer_sn_getter>(&handler);
    getter->start(peer());
    std::thread([&] { getter.reset(); }).join();
    advance(100 * 2000ms);
    EXPECT_TRUE(handler.failures.empty());
    EXPECT_TRUE(handler.lists.empty());
}

} // namespace
} // namespace vantrel
