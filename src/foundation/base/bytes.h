#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vantrel {

using const_bytes = std::span<const std::uint8_t>;
using mutable_bytes = std::span<std::uint8_t>;

inline const_bytes bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view text_of(const_bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The size of something that is known to be small, as the 32-bit count that interfaces and wire formats use.
constexpr std::uint32_t size32(const auto& range) {
    return static_cast<std::uint32_t>(std::size(range));
}

/// The pointer that goes with `size32` when a text crosses to the host: never null, and not terminated.
constexpr const char* chars_of(std::string_view text) {
    return text.empty() ? "" : text.data();
}

/// Copies as much as fits, and tells how much that was.
inline std::uint32_t copy_bytes(mutable_bytes to, const_bytes from) {
    const const_bytes fitting = from.first(std::min(from.size(), to.size()));
    // Not std::ranges::copy: from const bytes to mutable ones, that of libstdc++ 12 copies a byte at a time.
    if (!fitting.empty()) std::memmove(to.data(), fitting.data(), fitting.size());
    return size32(fitting);
}

} // namespace vantrel
