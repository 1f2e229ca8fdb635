#include "transfer/wire/net_address.h"
#include "transfer/wire/peer_descriptor.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(peer_descriptor, is_written_and_read_with_its_seven_keys) {
    const std::pair<peer_descriptor, const char*> cases[] = {
        {{}, "d2:CFi0e2:FI0:2:IP0:2:LVi0e2:PI0:2:TPi0e2:UPi0ee"},
        {{"abc", {3, 0, UINT32_MAX}, 255, "10.0.0.1", 65535, 80, 0x80000005},
         "d2:CFi2147483653e2:FI14:3.0.42949672952:IP8:10.0.0.12:LVi255e2:PI3:abc2:TPi65535e2:UPi80ee"},
    };
    for (const auto& [record, text] : cases) {
        EXPECT_EQ(record.to_text(), text);
        EXPECT_EQ(peer_descriptor(text), record) << text;
    }
}

TEST(peer_descriptor, keeps_what_it_can_of_a_bad_text) {
    const std::pair<const char*, peer_descriptor> cases[] = {
        {"", {}},
        {"li1ee", {}},
        {"d2:PIi7e2:TP2:80e", {}},
        {"d2:FI13:1..2. -1.x.7ye", {"", {1, 2, UINT32_MAX, 0, 7}, 0, "", 0, 0, 0}},
        {"d2:CFi-1e2:LVi300e2:TPi70000ee", {"", {}, 44, "", 4464, 0, UINT32_MAX}},
        {"d2:PI3:abc2:IP9:10.", {"abc", {}, 0, "", 0, 0, 0}},
    };
    for (const auto& [text, record] : cases) EXPECT_EQ(peer_descriptor(text), record) << text;
}

TEST(peer_descriptor, a_setter_changes_only_its_own_bit) {
    peer_descriptor record("d2:CFi14ee");
    record.set_behind_nat(true);
    EXPECT_EQ(record.capability(), 15U);
    record.set_udp_disabled(false);
    EXPECT_EQ(record.capability(), 11U);
}

TEST(net_address, takes_the_record_with_its_capability_bits_apart) {
    for (const std::uint32_t capability : {1U, 2U, 4U, 8U}) {
        const net_address address(peer_descriptor("abc", {1, 2}, 3, "10.0.0.1", 80, 81, capability));
        EXPECT_EQ(std::tie(address.peer_id, address.field_id, address.level, address.tcp_port, address.udp_port),
                  std::tuple("abc", std::vector{1U, 2U}, 3, 80, 81));
        EXPECT_EQ(address.ipv4(), (ip_address{{10, 0, 0, 1}}));
        EXPECT_EQ(address.behind_nat, capability == 1);
        EXPECT_EQ(address.directly_reachable, capability == 2);
        EXPECT_EQ(address.udp_disabled, capability == 4);
    }
}

} // namespace
} // namespace vantrel
