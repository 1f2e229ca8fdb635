#pragma once

#include "vantrel/com_ptr.h"

#include <atomic>
#include <type_traits>

namespace vantrel {

/// Implements IUnknown for a class that offers the given interfaces and all that they extend. An object is born with
/// one reference, which `make_com` hands to its caller.
template <class First, class... Others>
class com_object : public First, public Others... {
public:
    com_object(const com_object&) = delete;
    com_object& operator=(const com_object&) = delete;

    HRESULT QueryInterface(const GUID& interface_id, void** object) noexcept override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!(find<First>(this, interface_id, *object) || ... || find<Others>(this, interface_id, *object)))
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    std::uint32_t AddRef() noexcept final { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::uint32_t Release() noexcept final {
        const std::uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            references_ = 1; // a destructor may lend the object out without deleting it a second time
            delete this;
        }
        return left;
    }

protected:
    com_object() = default;
    virtual ~com_object() = default;

private:
    template <class Interface>
    static bool find(Interface* face, const GUID& wanted, void*& found) {
        if (wanted == Interface::iid) {
            found = face;
            return true;
        }
        if constexpr (std::is_same_v<Interface, IUnknown>)
            return false;
        else
            return find<typename Interface::base>(face, wanted, found);
    }

    std::atomic<std::uint32_t> references_{1};
};

template <class T, class... Arguments>
com_ptr<T> make_com(Arguments&&... arguments) {
    return com_ptr<T>::adopt(new T(std::forward<Arguments>(arguments)...));
}

} // namespace vantrel
