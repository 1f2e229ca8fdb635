#pragma once

#include "foundation/format_stream/field_value.h"

#include <initializer_list>
#include <vector>

namespace zr::component::format_stream {

/// A repeated field as the engine sees it. Addresses are those of `value_address`, and indexes lie below `size()`.
class generic_repeated_field {
public:
    virtual ~generic_repeated_field() = default;

    virtual const void* element(std::size_t index) const = 0;
    /// Appends a value-initialised element.
    virtual void* add() = 0;
    virtual void clear() = 0;
    virtual std::size_t size() const = 0;

protected:
    generic_repeated_field() = default;
    generic_repeated_field(const generic_repeated_field&) = default;
    generic_repeated_field& operator=(const generic_repeated_field&) = default;
};

/// A vector that the engine can walk and fill. As with any vector, appending may move the elements.
template <field_value T>
class repeated_field final : public generic_repeated_field {
public:
    using value_type = T;

    repeated_field() = default;
    repeated_field(std::initializer_list<T> values) : values_(values) {}
    repeated_field(std::vector<T> values) : values_(std::move(values)) {}

    auto begin() { return values_.begin(); }
    auto end() { return values_.end(); }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

    T& operator[](std::size_t index) { return values_[index]; }
    const T& operator[](std::size_t index) const { return values_[index]; }

    bool empty() const { return values_.empty(); }
    std::size_t size() const override { return values_.size(); }

    void push_back(T value) { values_.push_back(std::move(value)); }
    void clear() override { values_.clear(); }

private:
    const void* element(std::size_t index) const override { return value_address(values_[index]); }
    void* add() override { return const_cast<void*>(value_address(values_.emplace_back())); }

    std::vector<T> values_;
};

/// A repeated field of embedded messages.
template <std::derived_from<message> T>
using repeated_ptr_field = repeated_field<T>;

} // namespace zr::component::format_stream
