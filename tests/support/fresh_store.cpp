// Every test starts from an empty data store, as it would in a process of its own: a test program may run all of its
// cases in one process, and what one case stored must not decide the next.
#include "foundation/store/stat_data.h"
#include "foundation/store/structured_data_impl.h"

#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

class fresh_store final : public testing::EmptyTestEventListener {
    // Before the fixture is made, so that what it stores stays.
    void OnTestStart(const testing::TestInfo& /*test*/) override {
        zrp2p::stat_data& store = zrp2p::stat_data::instance();
        const auto entries = zrp2p::structured_data_impl::snapshot(store);
        if (!entries) return;
        for (const auto& [name, section] : entries->children) store.set_child(name, nullptr);
    }
};

[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new fresh_store);
    return true;
}();

} // namespace
} // namespace vantrel::test
