#include "foundation/text/encodings.h"

#include "platform/code_page.h"

namespace vantrel {

using platform::code_page;

std::string utf16_to_utf8(std::u16string_view text) {
    return platform::from_utf16(code_page::utf8, text);
}

std::string utf16_to_gbk(std::u16string_view text) {
    return platform::from_utf16(code_page::gbk, text);
}

std::string wide_to_acp(std::u16string_view text) {
    return platform::from_utf16(code_page::ansi, text);
}

std::u16string acp_to_wide(std::string_view text) {
    return platform::to_utf16(code_page::ansi, text);
}

std::string narrow_copy(std::string_view text) {
    return std::string(text);
}

} // namespace vantrel
