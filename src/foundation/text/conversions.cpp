#include "foundation/text/conversions.h"

#include "foundation/text/ascii.h"

#include <array>
#include <charconv>
#include <limits>

namespace vantrel {

std::string u32_to_string(std::uint32_t value) {
    return std::to_string(value);
}

std::string i32_to_string(std::int32_t value) {
    return std::to_string(value);
}

std::string u64_to_string(std::uint64_t value) {
    return std::to_string(value);
}

std::string i64_to_string(std::int64_t value) {
    return std::to_string(value);
}

std::string float_to_string(float value) {
    return double_to_string(value);
}

std::string double_to_string(double value) {
    constexpr int decimals = 6;
    constexpr std::size_t longest = sizeof "-0." + std::numeric_limits<double>::max_exponent10 + decimals;
    std::array<char, longest> text{};
    return {text.data(), std::to_chars(text.begin(), text.end(), value, std::chars_format::fixed, decimals).ptr};
}

bool string_to_bool(std::string_view text) {
    return text == "1" || equals_ignoring_case(text, "true");
}

std::string bytes_to_hex(const_bytes bytes) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        text += digits[byte / digits.size()];
        text += digits[byte % digits.size()];
    }
    return text;
}

} // namespace vantrel
