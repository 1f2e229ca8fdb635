#include "foundation/async/framework_holder.h"

#include "foundation/base/assertion.h"

namespace vantrel {
namespace {

// A counted reference, but no com_ptr: should the host exit without unloading, its framework may be gone by the time
// that static destructors run.
IAsynFramework* held_framework = nullptr;

} // namespace

IAsynFramework* framework_holder::get() {
    return held_framework;
}

IAsynFramework& framework_holder::require() {
    if (!held_framework) throw_assertion("framework is set", __FILE__, __LINE__);
    return *held_framework;
}

void set_async_framework(com_ptr<IAsynFramework> framework) {
    if (IAsynFramework* previous = std::exchange(held_framework, framework.detach())) previous->Release();
}

void release_async_framework() {
    set_async_framework(nullptr);
}

bool asyn_framework_in_own_thread() {
    return held_framework && held_framework->IsInFrameworkThread() == S_OK;
}

} // namespace vantrel
