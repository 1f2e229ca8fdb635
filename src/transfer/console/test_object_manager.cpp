#include "transfer/console/test_object_manager.h"

#include "transfer/console/test_tool.h"

namespace vantrel {

TestObjectManager::TestObjectManager() = default;

TestObjectManager::~TestObjectManager() {
    for (const auto& [id, tool] : std::exchange(tools_, {})) tool->abort(result_code::aborted);
}

bool TestObjectManager::run(const com_ptr<test_tool>& tool) {
    tools_.emplace(tool->id(), tool);
    tool->start();
    return tools_.contains(tool->id());
}

void TestObjectManager::remove(std::uint32_t tool_id) {
    tools_.erase(tool_id);
}

} // namespace vantrel
