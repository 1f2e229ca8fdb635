#pragma once

#include <string>
#include <string_view>

namespace vantrel::platform {

enum class code_page {
    utf8,
    gbk, ///< code page 936
    ansi = utf8,
};

/// Bytes that are no character of the code page become U+FFFD.
std::u16string to_utf16(code_page source, std::string_view text);

/// A character that the code page lacks, or half a surrogate pair, becomes U+FFFD in UTF-8 and "?" elsewhere.
std::string from_utf16(code_page target, std::u16string_view text);

} // namespace vantrel::platform
