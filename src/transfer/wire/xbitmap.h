#pragma once

#include "foundation/base/bytes.h"

#include <string>
#include <vector>

namespace vantrel {

/// The bits of a selective acknowledgement, packed most significant first.
class xbitmap {
public:
    std::uint32_t bit_count() const { return bit_count_; }
    const_bytes bytes() const { return bytes_; }

    /// Clears every bit. A count of 0 or less changes nothing.
    void resize(std::int32_t bit_count);
    /// False, and nothing changes, unless `bytes` are exactly as many as the bits need.
    bool load(const_bytes bytes, std::uint32_t bit_count);

    /// A bit outside the map cannot be set, and reads as false.
    void set(std::uint32_t bit, bool value = true);
    bool test(std::uint32_t bit) const;

    /// The set bits, counted from `base`: "{.40.42.}".
    std::string to_string(std::uint32_t base = 0) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t bit_count_ = 0;
};

} // namespace vantrel
