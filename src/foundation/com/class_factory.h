#pragma once

#include "foundation/base/exception_barrier.h"
#include "foundation/com/unknown.h"

namespace vantrel {

/// Makes objects of one COM class.
template <class Class>
class class_factory final : public CUnknownMultiThread<IClassFactory> {
public:
    /// The answer of a module's "DllGetClassObject" once it has recognised the class id.
    static HRESULT get(const GUID& interface_id, void** factory) noexcept {
        return create<class_factory>(interface_id, factory);
    }

    HRESULT CreateInstance(IUnknown* outer, const GUID& interface_id, void** object) noexcept override {
        if (!object) return E_POINTER;
        *object = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : create<Class>(interface_id, object);
    }

    HRESULT LockServer(bool lock) noexcept override {
        lock ? vantrel::module_lock::acquire() : vantrel::module_lock::release();
        return S_OK;
    }

private:
    template <class Object>
    static HRESULT create(const GUID& interface_id, void** object) noexcept {
        return exception_barrier([&] { return make_com<Object>()->QueryInterface(interface_id, object); });
    }
};

} // namespace vantrel
