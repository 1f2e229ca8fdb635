#include "foundation/http/httpresponse_header.h"

#include "foundation/text/ascii.h"

#include <algorithm>
#include <limits>

namespace vantrel {
namespace {

constexpr std::size_t npos = std::string_view::npos;

/// A line feed with a blank or a tab behind it is a fold, and stays in the line.
std::string_view take_line(std::string_view& text) {
    std::size_t end = text.find('\n');
    while (end != npos && end + 1 < text.size() && blanks.find(text[end + 1]) != npos) end = text.find('\n', end + 1);

    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

} // namespace

httpresponse_header::httpresponse_header(std::string_view head) {
    head = head.substr(0, head.find('\0'));
    status_line_ = take_line(head);
    if (status_line_.empty()) throw format_exception("null status line");

    while (!head.empty()) {
        const std::string_view line = take_line(head);
        const std::size_t colon = line.find(':');
        if (colon == npos || colon == 0 || colon + 1 == line.size()) continue;
        fields_.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
}

int httpresponse_header::status_code() const {
    const std::size_t blank = status_line_.find(' ');
    if (blank == npos) throw format_exception("status_line not have space,can't get status code");

    const std::string_view rest = std::string_view(status_line_).substr(blank + 1);
    if (rest.empty()) throw format_exception("status_line first space at line end, can't get status code");

    const std::string_view code = rest.substr(0, rest.find(' '));
    if (code.empty()) throw format_exception("status_line code value is null string");
    if (!std::ranges::all_of(code, is_digit)) throw format_exception("status_line code value is not digital");
    return static_cast<int>(std::min<std::int64_t>(decimal_prefix(code), std::numeric_limits<int>::max()));
}

std::int64_t httpresponse_header::content_length() const {
    const auto value = value_of("Content-Length");
    if (!value) throw format_exception("httpresponse_header don't have field: Content-Length");
    return decimal_prefix(*value);
}

std::string httpresponse_header::location() const {
    return std::string(value_of("Location").value_or(""));
}

std::optional<std::string_view> httpresponse_header::value_of(std::string_view name) const {
    for (const field& candidate : fields_)
        if (equals_ignoring_case(candidate.name, name)) return trim(candidate.value, blanks);
    return std::nullopt;
}

} // namespace vantrel
