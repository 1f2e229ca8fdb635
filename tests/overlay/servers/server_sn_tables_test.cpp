#include "overlay/servers/server_sn_selection.h"
#include "overlay/servers/server_sn_text.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using overlay::netid;

/// A server SN of big field id `big` (its second field shifted by 16 bits) at 10.0.0.`host`.
netid server(std::uint32_t big, std::uint8_t host, std::string peer_id) {
    netid id;
    id.field = {1, big << 16};
    id.level = 1;
    id.peerid = std::move(peer_id);
    id.add_ipport({0x0000000A | std::uint32_t{host} << 24, 8888, 8889});
    return id;
}

netid peer_in(std::uint32_t big) {
    netid id;
    id.field = {1, big << 16 | 7, 3};
    id.level = 3;
    id.peerid = "PEER";
    return id;
}

std::vector<std::string> peer_ids(const std::set<netid>& chosen) {
    std::vector<std::string> ids;
    for (const netid& id : chosen) ids.push_back(id.peerid);
    return ids;
}

TEST(server_sn_text, writes_the_stored_ip_number_and_reads_back) {
    netid id;
    id.field = {1, 2, 3};
    id.level = 2;
    id.peerid = "ABC";
    id.add_ipport({0x04030201, 8888, 8889});
    id.add_ipport({0x0100007F, 1, 2});
    const std::string text = server_sn_text(id);
    EXPECT_EQ(text, "1.2.3 2 ABC 2 67305985.8888.8889 16777343.1.2 ");
    const auto back = read_server_sn_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(server_sn_text(*back), text);

    overlay::relaysninfo relay{};
    relay.relay_sn = id;
    relay.first_bigfieldid = 4;
    relay.second_bigfieldid = 5;
    const auto relay_back = read_relay_sn_text(relay_sn_text(relay));
    ASSERT_TRUE(relay_back);
    EXPECT_EQ(relay_back->second_bigfieldid, 5U);
    EXPECT_EQ(relay_back->relay_sn.ipport_size(), 2U);

    EXPECT_EQ(read_domain_text(domain_text({1, 2, 3})), (domain_record{1, 2, 3}));
}

TEST(server_sn_text, rejects_what_the_store_must_not_bring) {
    for (const std::string_view text : {
             "1.2 5 ABC 1 1.2.3",             // level above 4
             "1.2 1 ABC 0",                   // no address
             "1.2 1 ABC 3 1.2.3 1.2.3 1.2.3", // three addresses
             "1.2 1 ABC 2 1.2.3",             // fewer addresses than counted
             "1.2 1 ABC 1 1.2.3 9",           // something behind
             "1.x 1 ABC 1 1.2.3",             // a field that is no number
             "1.2 1 ABC 1 1.70000.3",         // a port out of range
             "1.2 1 ABC 1 1.2",               // an address without its TCP port
             "1.2 -1 ABC 1 1.2.3",
             "",
         })
        EXPECT_FALSE(read_server_sn_text(text)) << text;
    EXPECT_FALSE(read_relay_sn_text("1.2 1 ABC 1 1.2.3 4"));
    EXPECT_FALSE(read_domain_text("1 2"));
    EXPECT_FALSE(read_domain_text("1 2 99999999999"));
}

TEST(select_server_sns, keeps_one_candidate_or_takes_two_from_the_key) {
    const std::vector<domain_record> domains{{0, 100, 5}};
    EXPECT_EQ(peer_ids(select_server_sns(peer_in(1), 7, {server(5, 1, "S0"), server(6, 2, "X")}, domains)),
              std::vector<std::string>{"S0"});
    EXPECT_TRUE(select_server_sns(peer_in(1), 7, {server(6, 2, "X")}, domains).empty());

    const std::vector<netid> three{server(5, 1, "S0"), server(5, 2, "S1"), server(5, 3, "S2")};
    EXPECT_EQ(peer_ids(select_server_sns(peer_in(1), 3 * 1000 + 1, three, domains)),
              (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(peer_ids(select_server_sns(peer_in(1), 3 * 1000 + 2, three, domains)),
              (std::vector<std::string>{"S0", "S2"}));
}

TEST(select_server_sns, skips_a_server_sn_without_an_address) {
    netid bare = server(5, 1, "BARE");
    bare.clear_ipports();
    EXPECT_EQ(peer_ids(select_server_sns(peer_in(1), 0, {bare, server(5, 2, "S1")}, {{0, 100, 5}})),
              std::vector<std::string>{"S1"});
}

TEST(server_sn_domains, the_selection_takes_the_first_matching_record_and_the_domain_test_the_last) {
    const std::vector<domain_record> domains{{0, 10, 5}, {5, 20, 6}};
    EXPECT_EQ(peer_ids(select_server_sns(peer_in(7), 0, {server(5, 1, "FIRST"), server(6, 2, "SECOND")}, domains)),
              std::vector<std::string>{"FIRST"});
    EXPECT_EQ(domain_of(peer_in(7).field, domains, record_match::last), 6U);
    EXPECT_EQ(domain_of(peer_in(30).field, domains, record_match::last), 0U) << "no record holds it";
    EXPECT_EQ(domain_of({1}, domains, record_match::first), 0U) << "no big field id";
}

overlay::relaysninfo relay(std::uint32_t first, std::uint32_t second, std::string peer_id, std::size_t addresses = 2) {
    overlay::relaysninfo info{};
    info.relay_sn.peerid = std::move(peer_id);
    info.relay_sn.field = {9, 9};
    for (std::size_t index = 0; index < addresses; ++index)
        info.relay_sn.add_ipport({static_cast<std::uint32_t>(index + 1), 1000, 2000});
    info.first_bigfieldid = first;
    info.second_bigfieldid = second;
    return info;
}

TEST(select_relay_sns, takes_the_address_that_faces_each_side) {
    const std::vector<domain_record> domains{{0, 9, 1}, {10, 19, 2}};
    const std::vector<overlay::relaysninfo> relays{
        relay(1, 1, "SAME"),  relay(1, 2, "ONE_TWO"), relay(2, 1, "TWO_ONE"),
        relay(3, 1, "OTHER"), relay(2, 2, "TWO"),     relay(1, 2, "SHORT", 1),
    };
    struct case_row {
        std::uint32_t a, b;
        std::vector<std::pair<std::string, std::uint32_t>> taken; ///< peer id and the address's ip
    };
    for (const case_row& row : std::vector<case_row>{
             {1, 1, {{"SAME", 1}, {"ONE_TWO", 1}, {"TWO_ONE", 2}, {"OTHER", 2}, {"SHORT", 1}}},
             {1, 12, {{"ONE_TWO", 1}, {"TWO_ONE", 2}, {"SHORT", 1}}},
             {12, 1, {{"ONE_TWO", 2}, {"TWO_ONE", 1}}}, // SHORT lacks the address asked for
         }) {
        std::vector<std::pair<std::string, std::uint32_t>> taken;
        for (const netid& id : select_relay_sns(peer_in(row.a).field, peer_in(row.b).field, relays, domains)) {
            ASSERT_EQ(id.ipport_size(), 1U);
            EXPECT_TRUE(id.field.empty());
            taken.emplace_back(id.peerid, id.ipport(0).ip);
        }
        EXPECT_EQ(taken, row.taken) << row.a << " " << row.b;
    }
}

} // namespace
} // namespace vantrel
