#include "foundation/com/string_array.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(string_array, a_copied_list_outlives_its_source_and_replaces_what_the_setter_held) {
    const std::vector<std::string> texts{"", std::string(100, 'x'), {'a', '\0', 'b'}};
    const STRING_ARRAY_EX array(std::vector<std::string>{texts}, STRING_ARRAY_EX::ownership::copy);
    const auto setter = make_com<CStringArraySetter>();

    setter->SetStringArray(1, array.entries);
    setter->SetStringArray(array.count, array.entries);
    EXPECT_EQ(setter->texts(), texts);
}

} // namespace
} // namespace vantrel
