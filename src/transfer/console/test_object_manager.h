#pragma once

#include "vantrel/com_ptr.h"
#include "vantrel/debug_console.h"

#include <map>

namespace vantrel {

class test_tool;

/// Keeps the test clients and servers for as long as they run, and aborts those that are left when it goes.
class TestObjectManager {
public:
    TestObjectManager();
    TestObjectManager(const TestObjectManager&) = delete;
    TestObjectManager& operator=(const TestObjectManager&) = delete;
    ~TestObjectManager();

    /// Takes the tool and starts it. False when it ended at once.
    bool run(const com_ptr<test_tool>& tool);
    void remove(std::uint32_t tool_id);

    std::uint32_t next_tool_id() { return ++last_tool_id_; }

    const com_ptr<ITransferObserver>& observer() const { return observer_; }
    void set_observer(com_ptr<ITransferObserver> observer) { observer_ = std::move(observer); }

private:
    std::map<std::uint32_t, com_ptr<test_tool>> tools_;
    std::uint32_t last_tool_id_ = 0;
    com_ptr<ITransferObserver> observer_;
};

} // namespace vantrel
