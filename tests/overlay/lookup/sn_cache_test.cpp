#include "foundation/async/framework_holder.h"
#include "foundation/store/setting.h"
#include "foundation/store/stat_data.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/wire/ring_keys.h"
#include "support/framework_fixture.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

const std::string section = "P2pNetWork";
constexpr std::string_view ssn_peer = "0000000000000ssn";

netid node(std::initializer_list<std::uint32_t> fields, std::uint8_t level, std::string peer_id,
           const std::vector<ipport>& addresses) {
    netid id;
    id.field = fields;
    id.level = level;
    id.peerid = std::move(peer_id);
    for (const ipport& address : addresses) id.add_ipport(address);
    return id;
}

/// An SN of level 0 in field 1 with one address.
netid sn(std::string peer_id, std::uint32_t ip = 1, std::initializer_list<std::uint32_t> fields = {1}) {
    return node(fields, 0, std::move(peer_id), {{ip, 15555, 5688}});
}

std::vector<std::string> peers_of(const auto& netids) {
    std::vector<std::string> peers;
    for (const netid& id : netids) peers.push_back(id.peerid);
    return peers;
}

std::vector<std::string> cached_peers(const SnCache& cache) {
    std::vector<std::string> peers;
    for (const auto& [key, entry] : cache.entries()) peers.push_back(entry.id.peerid);
    return peers;
}

std::optional<std::string> stored_string(const std::string& key) {
    std::string value;
    if (!zrp2p::stat_data::instance().section(section)->get_string(key, value)) return std::nullopt;
    return value;
}

class SnCacheTest : public test::framework_fixture {
protected:
    SnCacheTest() {
        set_async_framework(loop.framework());
        setting::set_int(section, "ClearOutdateSnInterval", 1);
        setting::set_int(section, "FlushSnInterval", 100'000);
        // By default this process is an SN of level 0 in field 1 that has joined.
        be(node({1}, 0, "own", {{0x0100'007F, 15555, 5688}}), node_state::joined);
    }
    ~SnCacheTest() override {
        SnCache::destroy();
        P2pNetWorkSetting::destroy();
        LocalNodeInfo::destroy();
        release_async_framework();
    }

    static void be(const netid& own, node_state state, bool local_ssn = false) {
        GetLocalNodeInfo().global_netid = own;
        GetLocalNodeInfo().state = state;
        GetLocalNodeInfo().is_local_ssn = local_ssn;
    }

    SnCache& cache() { return SnCache::Instance(); }
};

TEST_F(SnCacheTest, adds_new_netids_and_refreshes_known_ones) {
    EXPECT_EQ(cache().Add(sn("A", 1)), SnCache::added);
    EXPECT_EQ(cache().Add(sn("B", 2)), SnCache::added);
    advance(30s);
    EXPECT_EQ(cache().Add(sn("A", 9)), SnCache::not_added); // a refresh keeps the old address
    EXPECT_EQ(cache().Add(node({1}, 0, "C", {{3, 1, 1}, {4, 1, 1}})), SnCache::not_added);
    EXPECT_EQ(cache().Add(node({1}, 0, "D", {})), SnCache::not_added);
    EXPECT_EQ(cache().Add(sn("B", 2, {2})), SnCache::added); // the same peer under another node key

    EXPECT_THAT(cached_peers(cache()), ElementsAre("A", "B", "B"));
    const SnCache::Entry& a = cache().entries().begin()->second;
    EXPECT_EQ(a.id.ipport(0).ip, 1U);
    EXPECT_EQ(a.key, overlay::peer_id_key("A", ssn_peer));
    EXPECT_EQ(a.time - std::next(cache().entries().begin())->second.time, 30U);
}

TEST_F(SnCacheTest, an_entry_lives_100_seconds_after_its_last_refresh) {
    cache().Add(sn("A"));
    advance(40s);
    cache().Add(sn("B"));
    cache().Add(sn("A"));
    advance(100s);
    EXPECT_THAT(cached_peers(cache()), ElementsAre("A", "B"));
    advance(1s);
    EXPECT_TRUE(cache().entries().empty());
}

TEST_F(SnCacheTest, the_local_ssn_keeps_itself) {
    be(node({}, 0, std::string(ssn_peer), {{5, 7890, 7890}}), node_state::joined, true);
    cache().Add(node({1}, 0, std::string(ssn_peer), {{5, 7890, 7890}}));
    cache().Add(sn("A"));
    EXPECT_EQ(cache().Remove(node({1}, 0, std::string(ssn_peer), {})), -1);
    advance(101s);
    EXPECT_THAT(cached_peers(cache()), ElementsAre(std::string(ssn_peer)));
}

TEST_F(SnCacheTest, a_leaf_enters_nothing_before_it_has_joined) {
    be(node({1, 2}, 2, "own", {{1, 2, 3}}), node_state::sns_found);
    EXPECT_EQ(cache().Add(sn("A")), SnCache::added);
    EXPECT_TRUE(cache().entries().empty());
    GetLocalNodeInfo().state = node_state::joined;
    cache().Add(sn("A"));
    EXPECT_THAT(cached_peers(cache()), ElementsAre("A"));
}

TEST_F(SnCacheTest, removes_the_first_entry_of_that_peer_under_the_node_key) {
    cache().Add(sn("A"));
    cache().Add(sn("B"));
    EXPECT_EQ(cache().Remove(sn("A", 7, {2})), -1); // another node key
    EXPECT_EQ(cache().Remove(sn("A", 7)), 0);
    EXPECT_EQ(cache().Remove(sn("A")), -1);
    EXPECT_THAT(cached_peers(cache()), ElementsAre("B"));
}

TEST_F(SnCacheTest, select_by_key_skips_the_excluded) {
    for (const char* peer : {"A", "B", "C", "D"}) cache().Add(sn(peer));
    std::set<netid> out = {sn("old")};
    EXPECT_TRUE(cache().Select(intarray{1}, out, {sn("B")}, 2));
    EXPECT_EQ(peers_of(out), (std::vector<std::string>{"A", "C"}));

    be(node({1, 2}, 2, "own", {{1, 2, 3}}), node_state::joined); // a leaf
    EXPECT_FALSE(cache().Select(intarray{7}, out, {}, 2));
    EXPECT_TRUE(cache().Select(intarray{1}, out, {}, 9));
    EXPECT_EQ(out.size(), 4U);

    GetLocalNodeInfo().is_local_ssn = true;
    EXPECT_TRUE(cache().Select(intarray{7}, out, {}, 2));
    EXPECT_TRUE(out.empty());
}

TEST_F(SnCacheTest, nearest_sns_are_ranked_by_ring_distance) {
    be(node({1, 2}, 1, "own", {{1, 2, 3}}), node_state::joined); // an SN of node key [1, 2]
    // Peer-id keys: "a" 0x80000080, "b" 0x80000081, "e" 0x80000084; the leaf "c" is at 0x80000082.
    for (const char* peer : {"a", "e", "b"}) cache().Add(node({1, 2}, 1, peer, {{9, 9, 9}}));
    std::vector<netid> out;
    EXPECT_TRUE(cache().SelectNearest(node({1, 2}, 2, "c", {}), out, 2));
    EXPECT_EQ(peers_of(out), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(cache().SelectNearest(node({1, 2}, 2, "c", {}), out, 5));
    EXPECT_EQ(peers_of(out), (std::vector<std::string>{"b", "a", "e"})); // a tie goes by entry order

    EXPECT_FALSE(cache().SelectNearest(node({1, 3}, 2, "c", {}), out, 2)); // no SN of [1, 3]
}

TEST_F(SnCacheTest, related_sns_come_from_other_fields_first) {
    be(node({1, 2, 3, 4}, 3, "own", {{1, 2, 3}}), node_state::joined);
    const netid asking = node({1, 2, 3, 4}, 0, "x", {{1, 1, 1}});
    cache().Add(node({1, 2, 3, 9}, 0, "A1", {{1, 1, 1}}));
    cache().Add(node({1, 9}, 0, "C1", {{1, 1, 1}}));
    cache().Add(node({1, 2, 9}, 0, "B1", {{1, 1, 1}}));
    cache().Add(node({1, 2, 3}, 0, "A2", {{1, 1, 1}})); // position 3 missing reads as 0
    cache().Add(node({1, 2, 3, 4, 5}, 0, "same", {{1, 1, 1}}));
    cache().Add(node({1, 8}, 0, "own", {{1, 1, 1}}));
    cache().Add(node({1, 8}, 0, std::string(ssn_peer), {{1, 1, 1}}));
    cache().Add(node({1}, 0, "C2", {{1, 1, 1}}));

    std::vector<netid> out;
    cache().SelectRelated(asking, out, 10);
    EXPECT_EQ(peers_of(out), (std::vector<std::string>{"C1", "C2", "B1", "A1", "A2"}));
    cache().SelectRelated(asking, out, 3);
    EXPECT_EQ(peers_of(out), (std::vector<std::string>{"C1", "C2", "B1"}));
}

TEST_F(SnCacheTest, joins_start_from_the_remembered_addresses) {
    setting::set_int(section, "RecentlyCommunicateSnNum", 3);
    setting::set_string(section, "RecentlyCommunicateSnInfo_0", "33554432.15555");
    setting::set_string(section, "RecentlyCommunicateSnInfo_1", "16777343.15555"); // the own address
    setting::set_string(section, "RecentlyCommunicateSnInfo_2", "50331648.4000");
    std::vector<ipport> addresses = {{50331648, 4000, 0}};
    cache().RecentAddresses(addresses);
    EXPECT_THAT(addresses, ElementsAre(ipport{50331648, 4000, 0}, ipport{33554432, 15555, 0}));

    GetLocalNodeInfo().global_netid.clear_ipports();
    std::vector<ipport> none;
    cache().RecentAddresses(none);
    EXPECT_TRUE(none.empty());
}

TEST_F(SnCacheTest, a_flush_keeps_five_addresses_of_the_own_field_first) {
    be(node({1, 2, 3}, 1, "own", {{0x0100'007F, 15555, 5688}}), node_state::joined);
    for (std::uint32_t index = 0; index < 8; ++index)
        cache().Add(node({1, 2, 3}, 2, "P" + std::to_string(index), {{100 + index, 1, 0}}));
    cache().Add(node({1, 2}, 1, "other", {{50, 1, 0}}));
    SnCache::destroy();

    EXPECT_EQ(stored_string("RecentlyCommunicateSnInfo_0"), "100.1");
    EXPECT_EQ(stored_string("RecentlyCommunicateSnInfo_4"), "104.1");
    std::int32_t count = 0;
    zrp2p::stat_data::instance().section(section)->get_int32("RecentlyCommunicateSnNum", count);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(GetP2pNetWorkSetting().ever_known().size(), 5U);
}

TEST_F(SnCacheTest, a_flush_falls_back_to_the_address_map_without_the_ssn) {
    cache().set_ssn_address({60, 7890, 0});
    cache().Add(node({1}, 0, "A", {{70, 1, 0}}));
    cache().Add(node({2}, 0, "S", {{60, 7890, 7890}})); // the SSN's address, under another peer id
    cache().Add(node({3}, 0, std::string(ssn_peer), {{80, 1, 0}}));
    SnCache::destroy();
    std::int32_t count = 0;
    zrp2p::stat_data::instance().section(section)->get_int32("RecentlyCommunicateSnNum", count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(stored_string("RecentlyCommunicateSnInfo_0"), "70.1");
}

} // namespace
} // namespace vantrel
