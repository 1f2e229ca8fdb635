#include "overlay/wire/netid.h"
#include "support/hex.h"

#include <gmock/gmock.h>

namespace vantrel::overlay {
namespace {

using test::byte_vector;
using test::hex;

constexpr std::uint32_t ip_1_2_3_4 = 0x0403'0201; // in network order

netid make_netid(std::initializer_list<std::uint32_t> fields, std::uint8_t level, std::string peer_id,
                 const std::vector<ipport>& addresses = {{ip_1_2_3_4, 15555, 5688}}) {
    netid id;
    id.field = fields;
    id.level = level;
    id.peerid = std::move(peer_id);
    for (const ipport& address : addresses) id.add_ipport(address);
    return id;
}

std::vector<std::uint32_t> values_of(const intarray& list) {
    return {list.entries.begin(), list.entries.end()};
}

TEST(netid, encodes_as_its_fields_in_order_and_reads_back) {
    netid id = make_netid({7, 3}, 1, "0123456789abcdef");
    const byte_vector expected = hex("31000000"                                  // length of the body, 49
                                     "02000000 07000000 03000000"                // field list
                                     "01"                                        // level
                                     "10000000 30313233343536373839616263646566" // peer id
                                     "01000000 08000000 01020304 C33C 3816");    // one address
    EXPECT_EQ(id.encoded_size(), 49U);
    byte_vector bytes(id.byte_size());
    ASSERT_TRUE(id.serialize(bytes));
    EXPECT_EQ(bytes, expected);

    netid decoded;
    ASSERT_TRUE(decoded.parse(expected));
    EXPECT_EQ(dump(decoded), "netid={[7.3],1,0123456789abcdef,[1.2.3.4,15555,5688 ]}");
    EXPECT_EQ(decoded.ipport(0).tcpport, 5688);
}

TEST(netid, equality_ignores_the_tcp_port_and_several_addresses_but_ordering_does_not) {
    const netid base = make_netid({1, 2}, 1, "A");
    const netid other_tcp = make_netid({1, 2}, 1, "A", {{ip_1_2_3_4, 15555, 1}});
    EXPECT_EQ(base, other_tcp);
    EXPECT_TRUE(other_tcp < base);
    EXPECT_FALSE(base < other_tcp);

    const netid two_a = make_netid({1, 2}, 1, "A", {{1, 1, 1}, {2, 2, 2}});
    const netid two_b = make_netid({1, 2}, 1, "A", {{3, 3, 3}, {4, 4, 4}});
    EXPECT_EQ(two_a, two_b);
    EXPECT_FALSE(two_a < two_b || two_b < two_a);

    struct unequal_case {
        const char* what;
        netid smaller, larger;
    };
    const unequal_case cases[] = {
        {"peer id", make_netid({9}, 1, "A"), make_netid({1}, 1, "B")},
        {"fewer addresses", make_netid({9}, 1, "A", {}), make_netid({1}, 1, "A")},
        {"udp port", make_netid({9}, 1, "A", {{ip_1_2_3_4, 1, 9}}), make_netid({1}, 1, "A", {{ip_1_2_3_4, 2, 0}})},
        {"node key", make_netid({1, 2}, 1, "A"), make_netid({1, 3}, 1, "A")},
        {"shorter node key", make_netid({1}, 1, "A"), make_netid({0, 0}, 1, "A")},
    };
    for (const auto& [what, smaller, larger] : cases) {
        EXPECT_NE(smaller, larger) << what;
        EXPECT_TRUE(smaller < larger) << what;
        EXPECT_FALSE(larger < smaller) << what;
    }
    // Beyond the node key the field lists differ for equality, not for the order.
    EXPECT_NE(make_netid({1, 2, 3}, 1, "A"), make_netid({1, 2, 4}, 1, "A"));
    EXPECT_NE(make_netid({1, 2}, 1, "A"), make_netid({1, 2}, 2, "A"));
}

TEST(netid, derives_node_and_parent_keys_from_its_level) {
    struct key_case {
        std::initializer_list<std::uint32_t> fields;
        std::uint8_t level;
        std::vector<std::uint32_t> node_key, parent;
    };
    const key_case cases[] = {
        {{5, 6, 7}, 2, {5, 6, 7}, {5, 6}},
        {{5, 6}, 2, {5, 6}, {5, 6}}, // a leaf: its parent holds its whole list
        {{5}, 2, {5}, {}},
        {{5, 6, 7, 8}, 1, {5, 6}, {5}},
        {{}, 0, {}, {}},
        {{4}, 0, {4}, {}},
    };
    for (const auto& [fields, level, node_key, parent] : cases) {
        const netid id = make_netid(fields, level, "P");
        EXPECT_EQ(values_of(id.fields_to_level()), node_key) << int{level};
        EXPECT_EQ(values_of(id.parent_fields()), parent) << int{level};
        EXPECT_EQ(values_of(id.all_fields()), std::vector<std::uint32_t>(fields));
    }
}

TEST(netid, encoded_size_matches_the_encoder) {
    for (netid id : {make_netid({}, 0, ""), make_netid({1, 2, 3}, 2, "peer", {{1, 2, 3}, {4, 5, 6}})})
        EXPECT_EQ(id.encoded_size() + 4, id.byte_size());
}

TEST(intarray, prefixes_equality_and_order) {
    struct list_case {
        intarray a, b;
        bool a_prefix_of_b, equal, a_less;
    };
    const list_case cases[] = {
        {{}, {1, 2}, true, false, true},
        {{1}, {1, 2}, true, false, true},
        {{1, 2}, {1, 2}, true, true, false},
        {{1, 3}, {1, 2}, false, false, false},
        {{1, 2, 3}, {1, 2}, false, false, false},
        {{9}, {1, 2}, false, false, true},         // shorter first, whatever its values
        {{0xFFFF'FFFF}, {1}, false, false, false}, // entries compare unsigned
        {{1, 0x8000'0000}, {1, 0x8000'0001}, false, false, true},
    };
    for (const auto& [a, b, a_prefix_of_b, equal, a_less] : cases) {
        EXPECT_EQ(a.is_prefix_of(b), a_prefix_of_b) << dump(a) << dump(b);
        EXPECT_EQ(b.starts_with(a), a_prefix_of_b) << dump(a) << dump(b);
        EXPECT_EQ(a == b, equal) << dump(a) << dump(b);
        EXPECT_EQ(a < b, a_less) << dump(a) << dump(b);
    }
}

TEST(records, dump_by_hand) {
    EXPECT_EQ(dump(ipport{ip_1_2_3_4, 15555, 5688}), "1.2.3.4:15555,5688");
    EXPECT_EQ(dump(intarray{7, 3}), "[ 7 3 ]");
    EXPECT_EQ(dump(intarray{}), "[ ]");
    EXPECT_EQ(dump(make_netid({1, 2}, 1, "ABC")), "netid={[1.2],1,ABC,[1.2.3.4,15555,5688 ]}");
    EXPECT_EQ(dump(make_netid({}, 0, "", {{0x0100'007F, 1, 2}, {ip_1_2_3_4, 3, 4}})),
              "netid={[],0,,[127.0.0.1,1,2 1.2.3.4,3,4 ]}");

    relaysninfo relay;
    relay.relay_sn = make_netid({4}, 0, "R", {});
    relay.first_bigfieldid = 10;
    relay.second_bigfieldid = 20;
    EXPECT_EQ(dump(relay), "netid={[4],0,R,[]},10,20");
}

TEST(ipport, orders_by_ip_value_then_ports) {
    EXPECT_TRUE((ipport{0x0000'0002, 0, 0}) < (ipport{0x0100'0001, 0, 0})); // the stored value, not the dotted order
    EXPECT_TRUE((ipport{1, 1, 9}) < (ipport{1, 2, 0}));
    EXPECT_TRUE((ipport{1, 1, 1}) < (ipport{1, 1, 2}));
    EXPECT_FALSE((ipport{1, 1, 1}) < (ipport{1, 1, 1}));
    EXPECT_NE((ipport{1, 1, 1}), (ipport{1, 1, 2}));
}

} // namespace
} // namespace vantrel::overlay
