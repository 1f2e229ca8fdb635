#pragma once

#include "vantrel/com.h"

#include <atomic>
#include <concepts>
#include <cstddef>
#include <utility>

namespace zrp2p {

/// The virtual base of what a `smart_ptr` holds. The count starts at 0 and belongs to the object, not to its value:
/// copying and assigning leave it alone.
class VANTREL_EXPORT ref_counted {
public:
    ref_counted();
    ref_counted(const ref_counted& other);
    ref_counted& operator=(const ref_counted& other);
    virtual ~ref_counted();

    virtual void inc_ref() noexcept;
    /// Deletes the object when this was the last reference.
    virtual void dec_ref() noexcept;
    virtual std::int32_t get_ref() const noexcept;

private:
    std::atomic<std::int32_t> references_{0};
};

/// Holds one reference to a `ref_counted`, or nothing.
template <class T>
class VANTREL_EXPORT smart_ptr {
public:
    smart_ptr() = default;
    smart_ptr(std::nullptr_t) {}
    explicit smart_ptr(T* object) : object_(object) {
        if (object_) object_->inc_ref();
    }
    smart_ptr(const smart_ptr& other) : smart_ptr(other.object_) {}
    smart_ptr(smart_ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <std::derived_from<T> U>
    smart_ptr(const smart_ptr<U>& other) : smart_ptr(other.get()) {}
    ~smart_ptr() {
        if (object_) object_->dec_ref();
    }

    /// The new object gains its reference before the old one loses its own.
    smart_ptr& operator=(smart_ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    friend bool operator==(const smart_ptr&, const smart_ptr&) = default;

private:
    T* object_ = nullptr;
};

} // namespace zrp2p
