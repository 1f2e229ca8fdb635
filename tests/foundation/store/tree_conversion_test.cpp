#include "foundation/bencoding/codec.h"
#include "foundation/store/tree_conversion.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

struct tree_conversion : testing::Test {
    static constexpr auto& new_node = zrp2p::structured_data::create_structured_data;

    std::string text() const { return encode(structured_data_to_var(*root).value()); }
    bool merge(std::string_view text) const { return structured_data_from_var(*root, bencoding::decode(text).value); }

    const zrp2p::smart_ptr<zrp2p::structured_data> root = new_node();
};

TEST_F(tree_conversion, prefers_a_child_to_a_string_and_a_string_to_an_integer) {
    for (const char* name : {"a", "b", "c"}) root->set_int32(name, 1);
    for (const char* name : {"b", "c"}) root->set_string(name, "s");
    root->set_child("c", new_node());
    EXPECT_EQ(text(), "d1:ai1e1:b1:s1:cdee");
}

TEST_F(tree_conversion, leaves_out_null_attached_and_circular_children_but_not_shared_ones) {
    const auto attached = new_node(), shared = new_node();
    attached->attach(nullptr);
    shared->set_child("up", root);
    root->set_child("attached", attached);
    root->set_child("null", nullptr);
    root->set_child("x", shared);
    root->set_child("y", shared);

    EXPECT_EQ(text(), "d1:xde1:ydee");
    EXPECT_FALSE(structured_data_to_var(*attached));
    shared->set_child("up", nullptr);
}

TEST_F(tree_conversion, goes_exactly_as_deep_as_the_reader) {
    auto deepest = root;
    for (std::size_t level = 0; level < 2 * bencoding::max_nesting; ++level) {
        deepest->set_child("c", new_node());
        deepest->get_child("c", deepest);
    }
    EXPECT_TRUE(bencoding::decode(text()).well_formed);
    EXPECT_FALSE(bencoding::decode("l" + text() + "e").well_formed);
}

TEST_F(tree_conversion, merges_values_replaces_children_and_skips_lists) {
    EXPECT_TRUE(merge("d1:ai1e1:bi2e1:cd3:oldi3eee"));
    EXPECT_TRUE(merge("d1:bi4e1:cd3:new1:se1:dli5eee"));
    EXPECT_FALSE(merge("li6ee"));
    EXPECT_EQ(text(), "d1:ai1e1:bi4e1:cd3:new1:see");
}

} // namespace
} // namespace vantrel
