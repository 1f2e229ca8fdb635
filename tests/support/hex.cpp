/*
 * Turns hand-written hexadecimal text into bytes, two digits to a byte, and throws on anything
 * else.
 */
#include "support/hex.h"

#include <stdexcept>
#include <string>

namespace vantrel::test {

byte_vector hex(std::string_view digits) {
    std::string packed(digits);
    std::erase(packed, ' ');
    // Checked beforehand because `stoi` stops quietly at a bad digit: "1g" would pass as 1.
    if (packed.size() % 2 != 0 || packed.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::invalid_argument("not hexadecimal bytes: " + packed);

    byte_vector bytes;
    for (std::size_t at = 0; at < packed.size(); at += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(packed.substr(at, 2), nullptr, 16)));
    return bytes;
}

} // namespace vantrel::test
