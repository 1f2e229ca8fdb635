// Bencoding: i42e, 3:abc, l...e and d...e. Neither direction depends on a locale or on a stream's formatting flags.
#pragma once

#include "foundation/bencoding/var.h"

#include <iosfwd>

namespace zr::encoding::bencoding {

/// How many lists and dictionaries may lie inside one another. Deeper input is malformed.
inline constexpr std::size_t max_nesting = 100;

/// A none writes no bytes, so a dictionary that holds one cannot be read back.
std::string encode(const var& value);

struct decoded {
    var value; ///< after a failure, the outermost value with those of its elements that were read whole
    bool well_formed = false;
};

/// Reads the value that the text begins with; safe on any input. White space may stand anywhere but inside a number
/// or a string, numbers may have a sign and leading zeros, keys may come in any order, and the first of equal keys
/// wins.
decoded decode(std::string_view text);

std::ostream& operator<<(std::ostream& stream, const var& value);

/// As `decode`. It takes nothing beyond the value, and malformed input fails the stream.
std::istream& operator>>(std::istream& stream, var& value);

} // namespace zr::encoding::bencoding
