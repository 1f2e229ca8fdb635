#include "foundation/xml/xml_tokenizer.h"

#include "foundation/text/ascii.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vantrel {
namespace {

struct clear_section_markers {
    std::string_view opening, closing;
};

constexpr auto clear_sections = std::to_array<clear_section_markers>({
    {"<![CDATA[", "]]>"},
    {"<PRE>", "</PRE>"},
    {"<Script>", "</Script>"},
    {"<!--", "-->"},
    {"<!DOCTYPE", ">"},
});

/// A mark comes before any shorter one that it begins with.
constexpr auto punctuation = std::to_array<xml_token>({
    {xml_token::end_tag_opener, "</"},
    {xml_token::declaration_opener, "<?"},
    {xml_token::start_tag_opener, "<"},
    {xml_token::empty_element_closer, "/>"},
    {xml_token::tag_closer, ">"},
    {xml_token::equals, "="},
});

std::optional<xml_token> leading_clear_section(std::string_view text) {
    for (const auto& [opening, closing] : clear_sections) {
        if (!starts_with_ignoring_case(text, opening)) continue;
        const auto found = std::ranges::search(text.substr(opening.size()), closing, {}, to_lower, to_lower);
        if (found.empty()) return xml_token{xml_token::unclosed_clear_section, text.substr(0, opening.size())};
        return xml_token{xml_token::clear_section, {text.begin(), found.end()}};
    }
    return std::nullopt;
}

std::optional<xml_token> leading_punctuation(std::string_view text) {
    for (const auto& [kind, mark] : punctuation)
        if (text.starts_with(mark)) return xml_token{kind, text.substr(0, mark.size())};
    return std::nullopt;
}

/// Only the last quote of its kind before a "<" can search in vain, so no stretch is searched again and again.
std::optional<xml_token> leading_quoted_text(std::string_view text) {
    const char quote = text.front();
    if (quote != '"' && quote != '\'') return std::nullopt;
    const std::array stops{quote, '<'};
    const std::size_t stop = text.find_first_of({stops.data(), stops.size()}, 1);
    if (stop == std::string_view::npos || text[stop] != quote) return std::nullopt;
    return xml_token{xml_token::quoted_text, text.substr(0, stop + 1)};
}

bool ends_unquoted_text(std::string_view rest) {
    return rest.empty() || xml_white_space.find(rest.front()) != std::string_view::npos || leading_punctuation(rest);
}

xml_token leading_token(std::string_view text) {
    if (text.empty()) return {xml_token::end_of_text, text};
    if (const auto token = leading_clear_section(text)) return *token;
    if (const auto token = leading_punctuation(text)) return *token;
    if (const auto token = leading_quoted_text(text)) return *token;

    std::size_t length = 1;
    while (!ends_unquoted_text(text.substr(length))) ++length;
    return {xml_token::unquoted_text, text.substr(0, length)};
}

} // namespace

xml_token xml_tokenizer::next() {
    rest_ = trim_front(rest_, xml_white_space);
    const xml_token token = leading_token(rest_);
    rest_.remove_prefix(token.text.size());
    return token;
}

} // namespace vantrel
