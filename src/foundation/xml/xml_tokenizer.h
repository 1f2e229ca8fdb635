#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view xml_white_space = " \t\n\r";

struct xml_token {
    enum kind_type {
        end_of_text,
        clear_section, ///< A whole comment, CDATA section or the like, within which nothing is markup.
        unclosed_clear_section,
        start_tag_opener,
        end_tag_opener,
        declaration_opener,
        tag_closer,
        empty_element_closer,
        equals,
        quoted_text,
        unquoted_text,
    };

    kind_type kind;
    std::string_view text; ///< As it stands in the document, with its quotes or markers.
};

/// Cuts a document into tokens, in time proportional to its length.
class xml_tokenizer {
public:
    explicit xml_tokenizer(std::string_view document) : rest_(document) {}

    xml_token next();

    /// What follows the last token.
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

} // namespace vantrel
