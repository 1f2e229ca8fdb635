#include "foundation/store/structured_data_impl.h"

#include <gtest/gtest.h>

namespace zrp2p {
namespace {

constexpr auto& new_node = structured_data::create_structured_data;

TEST(ref_counted, does_not_copy_its_count) {
    const smart_ptr<ref_counted> held(new ref_counted);
    ref_counted copy = *held;
    EXPECT_EQ(copy.get_ref(), 0);
    *held = copy;
    EXPECT_EQ(held->get_ref(), 1);
}

TEST(structured_data, keeps_integers_in_64_bits_and_the_kinds_apart) {
    const node_ptr node = new_node();
    node->set_int32("negative", -1);
    node->set_int64("wide", 0x7'0000'0005);
    node->set_string("text", "7");

    std::int64_t wide = 0;
    std::int32_t narrow = 0;
    EXPECT_TRUE(node->get_int64("negative", wide));
    EXPECT_EQ(wide, -1);
    EXPECT_TRUE(node->get_int32("wide", narrow));
    EXPECT_FALSE(node->get_int32("text", narrow));
    EXPECT_EQ(narrow, 5);
}

TEST(structured_data, holds_one_reference_to_a_child_until_it_is_replaced) {
    const node_ptr parent = new_node();
    node_ptr child = new_node();
    parent->set_child("c", child);
    parent->set_child("c", child);
    EXPECT_EQ(child->get_ref(), 2);

    parent->set_child("c", nullptr);
    EXPECT_EQ(child->get_ref(), 1);
    EXPECT_TRUE(parent->get_child("c", child));
    EXPECT_FALSE(child);
}

TEST(structured_data, refuses_reads_and_writes_once_attached) {
    const node_ptr node = new_node(), object = new_node();
    node->set_int32("n", 1);
    node_ptr found;
    EXPECT_FALSE(node->get_attached(found));

    EXPECT_TRUE(node->attach(nullptr));
    EXPECT_TRUE(node->is_attached());
    std::int32_t number = 0;
    EXPECT_FALSE(node->get_int32("n", number));
    EXPECT_FALSE(node->set_string("s", ""));

    EXPECT_TRUE(node->attach(object));
    EXPECT_FALSE(node->attach(new_node()));
    EXPECT_TRUE(node->get_attached(found));
    EXPECT_EQ(found, object);
}

TEST(structured_data, frees_a_very_deep_tree_and_spares_the_part_still_in_use) {
    const node_ptr kept = new_node();
    kept->set_child("own", new_node());

    node_ptr top = kept;
    for (int level = 0; level < 200'000; ++level) {
        const node_ptr parent = new_node();
        level % 2 == 0 ? parent->set_child("c", top) : parent->attach(top);
        top = parent;
    }
    // Walking with one pointer frees each node from inside its own getter.
    EXPECT_TRUE(top->get_attached(top));
    EXPECT_TRUE(top->get_child("c", top));
    top = nullptr;

    EXPECT_EQ(kept->get_ref(), 1);
    EXPECT_TRUE(kept->get_child("own", top));
}

} // namespace
} // namespace zrp2p
