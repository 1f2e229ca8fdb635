#include "foundation/com/string_setter.h"
#include "host/services/property_map.h"

#include <gtest/gtest.h>

namespace vantrel::host {
namespace {

TEST(property_map, a_read_finds_only_its_own_section_key_and_kind) {
    const auto map = make_com<property_map>();
    map->set("s", "n", "replaced");
    map->set("s", "n", 0x100000001);
    map->set("s", "t", "7");

    std::uint64_t number = 0;
    EXPECT_EQ(map->GetUInt64(1, "s and more", 1, "n and more", &number), S_OK);
    EXPECT_EQ(number, 0x100000001U);
    EXPECT_TRUE(failed(map->GetUInt64(1, "x", 1, "n", &number)));
    EXPECT_TRUE(failed(map->GetUInt64(1, "s", 1, "x", &number)));
    EXPECT_TRUE(failed(map->GetUInt64(1, "s", 1, "t", &number)));

    std::uint32_t truth = 0;
    EXPECT_EQ(map->GetBool(1, "s", 1, "n", &truth), S_OK);
    EXPECT_NE(truth, 1U);

    const auto text = [&](const char* key) {
        return fetch_text([&](IStringSetter* setter) { return map->GetString(1, "s", 1, key, setter); });
    };
    EXPECT_EQ(text("t"), "7");
    EXPECT_EQ(text("n"), std::nullopt);
}

} // namespace
} // namespace vantrel::host
