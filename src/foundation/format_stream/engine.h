// What the engine's reader, writer and printer share. Not for message classes or their users.
#pragma once

#include "foundation/format_stream/repeated_field.h"

#include <algorithm>
#include <cstring>

namespace zr::component::format_stream {

/// Every length and count on the wire.
using wire_length = std::uint32_t;

inline constexpr std::size_t header_field_count = 3;
inline constexpr std::size_t length_field_index = 2;
inline constexpr std::size_t header_size = header_field_count * sizeof(std::uint32_t);

inline bool declares_header(const message& owner) {
    const auto fields = owner.descriptor().fields();
    const auto is_word = [](const field_entry& field) { return field.type == field_type::u32 && !field.repeated; };
    return fields.size() >= header_field_count && std::ranges::all_of(fields.first(header_field_count), is_word);
}

/// Calls `action` with a zero of the C++ type behind `type`, which is neither a string nor a message.
auto with_number_type(field_type type, auto action) {
    switch (type) {
    case field_type::u8: return action(std::uint8_t{});
    case field_type::i8: return action(std::int8_t{});
    case field_type::u16: return action(std::uint16_t{});
    case field_type::i16: return action(std::int16_t{});
    case field_type::u32: return action(std::uint32_t{});
    case field_type::i32: return action(std::int32_t{});
    case field_type::u64: return action(std::uint64_t{});
    case field_type::i64: return action(std::int64_t{});
    case field_type::f32: return action(float{});
    default: return action(double{});
    }
}

/// Numbers are copied as bytes, because the member may be an enumeration over `Number`.
template <class Number>
Number load_number(const void* member) {
    Number number{};
    std::memcpy(&number, member, sizeof number);
    return number;
}

void store_number(void* member, auto number) {
    std::memcpy(member, &number, sizeof number);
}

} // namespace zr::component::format_stream
