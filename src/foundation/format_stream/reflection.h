#pragma once

#include "foundation/format_stream/descriptor.h"

namespace zr::component::format_stream {

class message;

/// A message class's descriptor, and the way from an object of that class to its fields.
class reflection {
public:
    /// Gives the address that `message::field_address` describes.
    using locator = const void* (*)(const message& owner, std::size_t index);

    /// Raises an assertion when `fields` is empty or has a name that a field-format string cannot hold.
    reflection(std::string_view class_name, std::span<const field_entry> fields, locator locate);

    const format_stream::descriptor& descriptor() const { return descriptor_; }
    const void* field_address(const message& owner, std::size_t index) const { return locate_(owner, index); }

private:
    format_stream::descriptor descriptor_;
    locator locate_;
};

} // namespace zr::component::format_stream
