#include "overlay/common/delete_obj_manager.h"
#include "support/adapter_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace vantrel {
namespace {

std::multiset<std::uint32_t> deleted;

struct lookup final : managed_lookup {
    explicit lookup(std::uint32_t id) : id_(id) {}
    ~lookup() override { deleted.insert(id_); }
    std::uint32_t request_id() const override { return id_; }
    std::uint32_t id_;
};

class delete_obj_manager_test : public test::adapter_fixture {
public:
    delete_obj_manager_test() { deleted.clear(); }
    ~delete_obj_manager_test() override { DeleteObjManager::Destroy(); }
    DeleteObjManager& manager = DeleteObjManager::Instance();
};

TEST_F(delete_obj_manager_test, FinishedLookupIsDeletedLater) {
    auto* finished = new lookup(1);
    manager.add(finished);
    manager.add(finished);
    manager.finished(finished);
    EXPECT_TRUE(deleted.empty()) << "not inside the lookup's own call";
    run_until_idle();
    EXPECT_EQ(deleted, std::multiset<std::uint32_t>{1});
}

TEST_F(delete_obj_manager_test, CancelledLookupIsDeletedOnce) {
    auto* cancelled = new lookup(2);
    manager.add(cancelled);
    manager.finished(cancelled);
    EXPECT_EQ(manager.delete_by_id(2), 0);
    EXPECT_EQ(manager.delete_by_id(2), -1);
    // A new lookup may take the cancelled one's place in memory; the queued deletion is not for it.
    auto* successor = new lookup(3);
    manager.add(successor);
    run_until_idle();
    EXPECT_EQ(deleted, std::multiset<std::uint32_t>{2});
}

TEST_F(delete_obj_manager_test, DestroyDeletesWhatIsLeft) {
    auto* queued = new lookup(4);
    manager.add(queued);
    manager.finished(queued);
    manager.add(new lookup(5));
    DeleteObjManager::Destroy();
    EXPECT_EQ(deleted, (std::multiset<std::uint32_t>{4, 5}));
    run_until_idle();
    EXPECT_EQ(deleted.size(), 2u);
}

} // namespace
} // namespace vantrel
