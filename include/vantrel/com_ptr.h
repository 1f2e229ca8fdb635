#pragma once

#include "vantrel/com.h"

#include <concepts>
#include <cstddef>
#include <utility>

namespace vantrel {

/// Holds one reference to a COM object, or nothing.
template <class T>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(std::nullptr_t) {}
    explicit com_ptr(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    com_ptr(const com_ptr& other) : com_ptr(other.object_) {}
    com_ptr(com_ptr&& other) noexcept : object_(other.detach()) {}
    template <std::derived_from<T> U>
    com_ptr(com_ptr<U> other) : object_(other.detach()) {}
    ~com_ptr() { reset(); }

    com_ptr& operator=(com_ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    /// Takes over a reference that the caller already holds.
    static com_ptr adopt(T* object) {
        com_ptr holder;
        holder.object_ = object;
        return holder;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    friend bool operator==(const com_ptr&, const com_ptr&) = default;

    /// Empty before the release, since the object's destructor may look at this pointer again.
    void reset() {
        if (T* object = detach()) object->Release();
    }

    /// Gives the reference to the caller.
    T* detach() { return std::exchange(object_, nullptr); }

    /// Empties the pointer and offers it as an out argument.
    T** put() {
        reset();
        return &object_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

private:
    T* object_ = nullptr;
};

/// Another interface of the same object; empty when there is no object or it lacks the interface.
template <class Interface>
com_ptr<Interface> query_interface(auto* object) {
    com_ptr<Interface> found;
    if (object) object->QueryInterface(Interface::iid, found.put_void());
    return found;
}

/// Creates an object through a module's "DllGetClassObject"; empty when any step fails.
template <class Interface>
com_ptr<Interface> create_instance(get_class_object_function* get_class_object, const GUID& class_id) {
    com_ptr<IClassFactory> factory;
    com_ptr<Interface> object;
    if (get_class_object) get_class_object(class_id, IClassFactory::iid, factory.put_void());
    if (factory) factory->CreateInstance(nullptr, Interface::iid, object.put_void());
    return object;
}

} // namespace vantrel
