// Helpers for protocol text. None of them depends on the locale.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

inline constexpr std::string_view blanks = " \t";
inline constexpr std::string_view white_space = " \t\n\v\f\r";

constexpr bool is_digit(char character) {
    return character >= '0' && character <= '9';
}

constexpr char to_lower(char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

bool equals_ignoring_case(std::string_view left, std::string_view right);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

std::string_view trim_front(std::string_view text, std::string_view characters);
std::string_view trim_back(std::string_view text, std::string_view characters);
std::string_view trim(std::string_view text, std::string_view characters);

enum class empty_pieces { skip, keep };

/// The pieces between delimiters. A delimiter at the very end adds no piece, and an empty delimiter gives none at all.
std::vector<std::string> split_string(std::string_view text, std::string_view delimiter,
                                      empty_pieces empties = empty_pieces::skip);

/// The number that the text begins with, after white space and with an optional sign: 0 without digits, and the
/// nearest limit when it is too large.
std::int64_t decimal_prefix(std::string_view text);

/// The number that the whole text is: digits alone (a minus sign only for a signed type), and one that the type
/// holds; nothing otherwise. For text that this system wrote itself, where anything else is damage.
template <std::integral Number>
std::optional<Number> exact_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace vantrel
