#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vantrel::test {

using byte_vector = std::vector<std::uint8_t>;

/// Bytes written out by hand, such as "204E 0A". Blanks are for the reader.
byte_vector hex(std::string_view digits);

} // namespace vantrel::test
