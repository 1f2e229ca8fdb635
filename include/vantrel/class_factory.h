#pragma once

#include "vantrel/com_object.h"

#include <new>

namespace vantrel {

/// Makes objects of one COM class.
template <class T>
class class_factory final : public com_object<IClassFactory> {
public:
    /// The answer of a module's "DllGetClassObject" once it has recognised the class id.
    static HRESULT get(const GUID& interface_id, void** factory) noexcept {
        return create<class_factory>(interface_id, factory);
    }

    HRESULT CreateInstance(IUnknown* outer, const GUID& interface_id, void** object) noexcept override {
        return outer ? CLASS_E_NOAGGREGATION : create<T>(interface_id, object);
    }

    HRESULT LockServer(bool /*lock*/) noexcept override { return S_OK; }

private:
    template <class Object>
    static HRESULT create(const GUID& interface_id, void** object) noexcept {
        try {
            return make_com<Object>()->QueryInterface(interface_id, object);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
};

} // namespace vantrel
