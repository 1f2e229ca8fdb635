#include "foundation/base/assertion.h"
#include "platform/shared_library.h"
#include "support/temporary_directory.h"
#include "vantrel/libraries.h"
#include "vantrel/structured_data.h"

#include <gtest/gtest.h>

using vantrel::platform::shared_library;

namespace {

struct {
    int given = 0;
    int returned = 0;
    bool exhausted = false;
} pool;

const shared_library real_pool = shared_library::load("hv.dll");

} // namespace

// The loader offers the module these in place of the pool's own.
void* hv_gt(std::size_t size) noexcept {
    if (pool.exhausted) return nullptr;
    ++pool.given;
    return real_pool.find_function<decltype(hv_gt)>("hv_gt")(size);
}

void hv_gv(void* block) noexcept {
    ++pool.returned;
    real_pool.find_function<decltype(hv_gv)>("hv_gv")(block);
}

namespace vantrel {
namespace {

struct pooled_module : testing::Test {
    void SetUp() override {
        ASSERT_TRUE(module);
        pool = {};
    }

    shared_library module = shared_library::load("pooled_module.dll");
};

TEST_F(pooled_module, takes_every_block_from_the_pool_and_gives_it_back) {
    module.find_function<void()>("use_every_operator")();
    EXPECT_EQ(pool.given, 8);
    EXPECT_EQ(pool.returned, 8);
}

TEST_F(pooled_module, throws_or_answers_null_when_the_pool_is_exhausted) {
    pool.exhausted = true;
    EXPECT_THROW(module.find_function<void()>("use_every_operator")(), std::bad_alloc);
    EXPECT_EQ(module.find_function<void*()>("try_allocate")(), nullptr);
}

TEST_F(pooled_module, trades_strings_with_the_runtime_and_the_program) {
    const std::string name(100, 'x');
    std::string text = name;
    module.find_function<void(std::string&)>("pass_through_runtime")(text);
    EXPECT_EQ(text, name + "/" + name);
    EXPECT_GT(pool.given, 0);
}

TEST_F(pooled_module, exports_msize_as_a_trap) {
    try {
        module.find_function<std::size_t(void*)>("_msize")(nullptr);
        FAIL();
    } catch (const assertion_failure& failure) {
        EXPECT_EQ(failure.text, "_msize calls must debug not ture, file: zrnew, line: 76");
    }
}

TEST_F(pooled_module, exports_the_node_classes) {
    auto* const create = module.find_function<decltype(zrp2p::structured_data::create_structured_data)>(
        "_ZN5zrp2p15structured_data22create_structured_dataEv");
    ASSERT_TRUE(create);
    EXPECT_TRUE(create()->set_string("name", "value"));
    EXPECT_TRUE(module.find_function<void()>("_ZTIN5zrp2p11ref_countedE"));
}

TEST_F(pooled_module, unloads_with_its_store_and_the_data_library) {
    const test::temporary_directory directory;
    ASSERT_TRUE(module.find_function<bool(const char*)>("load_store")((directory / "").c_str()));
    EXPECT_TRUE(shared_library::find_loaded("zr_data.dll"));

    module = {};
    EXPECT_FALSE(shared_library::find_loaded("pooled_module.dll"));
    EXPECT_FALSE(shared_library::find_loaded("zr_data.dll"));
}

} // namespace
} // namespace vantrel
