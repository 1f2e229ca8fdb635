#pragma once

#include "foundation/xml/xml_node.h"

#include <cstdint>

namespace vantrel {

/// Deeper elements are refused. That also bounds the recursion when a document is destroyed.
inline constexpr std::size_t max_xml_depth = 256;

enum class xml_error : std::uint32_t {
    none = 0,
    missing_end_tag = 1, ///< Still a success: an outer element's end tag closed the inner ones.
    missing_tag_name = 4,
    bad_end_tag = 5,
    unmatched = 7,        ///< An end tag that no element is open for, or a clear section that never ends.
    unexpected_token = 8, ///< Also an element beyond `max_xml_depth`.
    no_text = 10,
    tag_not_found = 12,
};

struct xml_result {
    xml_error error = xml_error::none;
    /// Where the reading of a failed document stopped, counted from 1; otherwise 0.
    std::size_t line = 0, column = 0;
};

/// A forgiving reader for what gateways send. It reads `text` up to its first zero byte and gives the outermost element
/// named `tag`, which may follow a declaration; without a tag, the unnamed node around the whole document; on failure,
/// the empty node.
///
/// Throws std::runtime_error at an entity other than the five that XML predefines.
xml_node parse_xml_string(std::string_view text, std::string_view tag = {}, xml_result* result = nullptr);

} // namespace vantrel
