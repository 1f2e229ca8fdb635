/*
 * Converts text to UTF-16, swaps control characters for escapes and converts the result back to
 * UTF-8.
 */
#include "host/program/printable.h"

#include "foundation/text/conversions.h"
#include "platform/code_page.h"

#include <array>

namespace vantrel::host {
namespace {

using platform::code_page;

// Covers what lies below the space, and 0x7F to 0x9F. Surrogates are outside both ranges, so pairs
// pass intact.
constexpr bool is_control(char16_t character) {
    return character < u' ' || (character >= u'\x7F' && character <= u'\x9F');
}

// The cast loses nothing because controls end at 0x9F. A tab, 0x09, gives the four characters
// \x09.
std::u16string escape(char16_t control) {
    const std::array code{static_cast<std::uint8_t>(control)};
    return to_utf16(code_page::utf8, "\\x" + bytes_to_hex(code));
}

} // namespace

std::string printable(std::string_view text) {
    std::u16string safe;
    for (const char16_t character : to_utf16(code_page::utf8, text)) {
        if (is_control(character))
            safe += escape(character);
        else
            safe += character;
    }
    return from_utf16(code_page::utf8, safe);
}

} // namespace vantrel::host
