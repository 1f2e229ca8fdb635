#pragma once

#include "foundation/base/bytes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>

namespace vantrel {

/// An integer, floating-point number or enumeration: what travels as its own bytes, least significant first.
template <class T>
concept wire_scalar = (std::is_arithmetic_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, bool>;

/// The caller has made sure of `sizeof(T)` bytes.
template <wire_scalar T>
constexpr T load_little_endian(const_bytes from) {
    std::array<std::uint8_t, sizeof(T)> image{};
    std::ranges::copy(from.first<sizeof(T)>(), image.begin());
    if constexpr (std::endian::native == std::endian::big) std::ranges::reverse(image);
    return std::bit_cast<T>(image);
}

/// The caller has made sure of `sizeof(T)` bytes.
template <wire_scalar T>
constexpr void store_little_endian(mutable_bytes to, T value) {
    auto image = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
    if constexpr (std::endian::native == std::endian::big) std::ranges::reverse(image);
    std::ranges::copy(image, to.first<sizeof(T)>().begin());
}

} // namespace vantrel
