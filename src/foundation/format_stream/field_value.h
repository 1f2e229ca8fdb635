// Which C++ types a field can have, and the field type that each one stands for.
#pragma once

#include "foundation/format_stream/message.h"

#include <concepts>
#include <type_traits>

namespace zr::component::format_stream {

/// Zero for a type that no field can have.
template <class T>
inline constexpr field_type field_type_of{};

// clang-format off
template <> inline constexpr field_type field_type_of<std::uint8_t>  = field_type::u8;
template <> inline constexpr field_type field_type_of<std::int8_t>   = field_type::i8;
template <> inline constexpr field_type field_type_of<std::uint16_t> = field_type::u16;
template <> inline constexpr field_type field_type_of<std::int16_t>  = field_type::i16;
template <> inline constexpr field_type field_type_of<std::uint32_t> = field_type::u32;
template <> inline constexpr field_type field_type_of<std::int32_t>  = field_type::i32;
template <> inline constexpr field_type field_type_of<std::uint64_t> = field_type::u64;
template <> inline constexpr field_type field_type_of<std::int64_t>  = field_type::i64;
template <> inline constexpr field_type field_type_of<float>         = field_type::f32;
template <> inline constexpr field_type field_type_of<double>        = field_type::f64;
template <> inline constexpr field_type field_type_of<std::string>   = field_type::string;
// clang-format on

/// A peer may send any number, so only an enumeration with a fixed underlying type will do.
template <class T>
    requires std::is_enum_v<T> && requires { T{std::underlying_type_t<T>{}}; }
inline constexpr field_type field_type_of<T> = field_type_of<std::underlying_type_t<T>>;

/// The class must be complete. So no message can contain itself, and a peer cannot choose how deep the reader recurses.
template <std::derived_from<message> T>
    requires(!T::top_level)
inline constexpr field_type field_type_of<T> = field_type::message;

template <class T>
concept field_value = field_type_of<T> != field_type{};

/// The address of a value as the engine expects it: that of a message is the address of its base.
template <field_value T>
const void* value_address(const T& value) {
    return static_cast<const std::conditional_t<std::derived_from<T, message>, message, T>*>(&value);
}

} // namespace zr::component::format_stream
