#pragma once

#include <cstdint>

namespace vantrel {

/// The scrambler of a datagram or a stream, named after what it does to a byte. Any other value counts as plain.
enum class cipher_type : std::uint32_t { plain = 0, xor_key = 1, add_key = 2, subtract_from_key = 3 };

constexpr bool is_scrambler(cipher_type cipher) {
    return cipher >= cipher_type::xor_key && cipher <= cipher_type::subtract_from_key;
}

} // namespace vantrel
