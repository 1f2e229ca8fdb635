#pragma once

#include "vantrel/com_ptr.h"
#include "vantrel/framework.h"

#include <new>

namespace vantrel {

/// The host's framework, as the adapters find it. It is set before the component starts a thread and released after
/// the last one has ended.
class framework_holder {
public:
    /// Null while none is set.
    static IAsynFramework* get();

    /// Raises the assertion while none is set.
    static IAsynFramework& require();

    /// A new socket, resolver or the like. Throws std::bad_alloc when the host cannot make one.
    template <class Interface>
    static com_ptr<Interface> create(HRESULT (IAsynFramework::*factory)(Interface**) noexcept) {
        com_ptr<Interface> object;
        if (failed((require().*factory)(object.put())) || !object) throw std::bad_alloc();
        return object;
    }
};

void set_async_framework(com_ptr<IAsynFramework> framework);
void release_async_framework();

bool asyn_framework_in_own_thread();

} // namespace vantrel
