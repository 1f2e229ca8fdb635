#pragma once

#include "foundation/base/bytes.h"
#include "transfer/wire/cipher_type.h"

#include <array>
#include <optional>

namespace vantrel {

/// The random bytes in front of scrambled data, which name the scrambler and are its key. Only two check bytes tell
/// them from plain data: text is never taken for a header, but arbitrary bytes can be.
///
///     u32      the scrambler in the top three bits
///     u8       the low two bits are the size less `min_size`
///     2 to 5   further bytes
///     u8, u8   check bytes, each computed from the byte before it
class vexa_key_header {
public:
    static constexpr std::uint32_t min_size = 9;
    static constexpr std::uint32_t max_size = 12;

    /// A fresh header; none unless `cipher` is a scrambler.
    static std::optional<vexa_key_header> draw(cipher_type cipher);
    /// The header that the bytes begin with, if they do.
    static std::optional<vexa_key_header> parse(const_bytes bytes);
    /// Whether more bytes could change the answer of `parse`.
    static bool is_undecided(const_bytes bytes);

    cipher_type cipher() const;
    const_bytes bytes() const { return const_bytes(bytes_).first(size()); }
    std::uint32_t size() const;

private:
    vexa_key_header() = default;

    void set_check_bytes();

    std::array<std::uint8_t, max_size> bytes_{};
};

} // namespace vantrel
