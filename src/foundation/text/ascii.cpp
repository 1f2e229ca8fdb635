#include "foundation/text/ascii.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vantrel {

bool equals_ignoring_case(std::string_view left, std::string_view right) {
    return std::ranges::equal(left, right, {}, to_lower, to_lower);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_front(std::string_view text, std::string_view characters) {
    return text.substr(std::min(text.find_first_not_of(characters), text.size()));
}

std::string_view trim_back(std::string_view text, std::string_view characters) {
    const std::size_t last = text.find_last_not_of(characters);
    return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view trim(std::string_view text, std::string_view characters) {
    return trim_back(trim_front(text, characters), characters);
}

std::vector<std::string> split_string(std::string_view text, std::string_view delimiter, empty_pieces empties) {
    std::vector<std::string> pieces;
    while (!text.empty() && !delimiter.empty()) {
        const std::string_view piece = text.substr(0, text.find(delimiter));
        if (!piece.empty() || empties == empty_pieces::keep) pieces.emplace_back(piece);
        text.remove_prefix(std::min(piece.size() + delimiter.size(), text.size()));
    }
    return pieces;
}

std::int64_t decimal_prefix(std::string_view text) {
    using limits = std::numeric_limits<std::int64_t>;
    text = trim_front(text, white_space);
    if (text.size() > 1 && text[0] == '+' && is_digit(text[1])) text.remove_prefix(1);

    std::int64_t value = 0;
    if (std::from_chars(text.begin(), text.end(), value).ec == std::errc::result_out_of_range)
        return text.front() == '-' ? limits::min() : limits::max();
    return value;
}

} // namespace vantrel
