#pragma once

#include <compare>
#include <cstdint>

namespace vantrel {

/// A 32-bit sequence number that wraps. Two of them compare by their signed difference, so that an order holds for
/// numbers less than 2^31 apart.
struct seq32 {
    std::uint32_t value = 0;

    constexpr seq32() = default;
    constexpr explicit seq32(std::uint32_t number) : value(number) {}

    /// How far `*this` lies beyond `other`; negative when before it.
    constexpr std::int32_t operator-(seq32 other) const { return static_cast<std::int32_t>(value - other.value); }
    constexpr seq32 operator+(std::uint32_t step) const { return seq32(value + step); }
    constexpr seq32& operator+=(std::uint32_t step) {
        value += step;
        return *this;
    }

    friend constexpr bool operator==(seq32, seq32) = default;
    friend constexpr std::strong_ordering operator<=>(seq32 a, seq32 b) { return (a - b) <=> 0; }
};

} // namespace vantrel
