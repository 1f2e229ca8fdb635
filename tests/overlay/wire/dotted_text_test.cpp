#include "overlay/wire/dotted_text.h"

#include <gmock/gmock.h>

namespace vantrel::overlay {
namespace {

std::vector<std::uint32_t> values_of(const intarray& list) {
    return {list.entries.begin(), list.entries.end()};
}

TEST(dotted_text, field_lists_read_each_number_between_dots) {
    struct list_case {
        std::string_view text;
        std::vector<std::uint32_t> values;
    };
    const list_case cases[] = {
        {"7.3", {7, 3}},   {"0.0.0.0", {0, 0, 0, 0}}, {"", {}},
        {"1..2.", {1, 2}}, {" 4x.5", {4, 5}},         {"x.4294967295.4294967296.9", {0xFFFF'FFFF, 9}},
    };
    for (const auto& [text, values] : cases) EXPECT_EQ(values_of(parse_dotted_list(text)), values) << text;

    EXPECT_EQ(dotted_list_text(intarray{7, 3}), "7.3");
    EXPECT_EQ(dotted_list_text(intarray{4294967295}), "4294967295");
    EXPECT_EQ(dotted_list_text(intarray{}), std::nullopt);
}

TEST(dotted_text, addresses) {
    EXPECT_EQ(address_value("1.2.3.4"), 0x0403'0201U);
    EXPECT_EQ(address_value("no address"), 0xFFFF'FFFFU);
    EXPECT_EQ(dotted_ip(0x0403'0201), "1.2.3.4");

    struct private_case {
        std::string_view address;
        bool is_private;
    };
    const private_case cases[] = {
        {"10.1.2.3", true},    {"172.16.0.1", true},  {"172.31.255.255", true}, {"192.168.1.2", true},
        {"172.15.0.1", false}, {"172.32.0.1", false}, {"192.169.0.1", false},   {"11.0.0.1", false},
        {"127.0.0.1", false},  {"garbage", false},
    };
    for (const auto& [address, is_private] : cases) EXPECT_EQ(is_private_address(address), is_private) << address;
}

TEST(dotted_text, local_address_prefers_a_public_one) {
    const auto ip = [](std::string_view dotted) { return address_value(dotted); };
    const std::vector<std::uint32_t> only_private = {ip("10.0.0.5"), ip("192.168.1.2")};
    EXPECT_EQ(pick_local_address(only_private), "192.168.1.2");
    const std::vector<std::uint32_t> mixed = {ip("127.0.0.1"), ip("169.254.0.1"), ip("8.8.4.4"), ip("9.9.9.9")};
    EXPECT_EQ(pick_local_address(mixed), "8.8.4.4");
    EXPECT_EQ(pick_local_address({}), "0.0.0.0");
}

TEST(dotted_text, big_field_id_and_bounded_copy) {
    EXPECT_EQ(big_field_id(intarray{1, 0x0003'FFFF}), 3U);
    EXPECT_EQ(big_field_id(intarray{1}), 0U);

    std::array<std::uint8_t, 3> room{};
    const std::array<std::uint8_t, 4> four{1, 2, 3, 4};
    EXPECT_FALSE(bounded_copy(room, four));
    EXPECT_EQ(room, (std::array<std::uint8_t, 3>{}));
    EXPECT_TRUE(bounded_copy(room, std::span(four).first(3)));
    EXPECT_EQ(room, (std::array<std::uint8_t, 3>{1, 2, 3}));
}

} // namespace
} // namespace vantrel::overlay
