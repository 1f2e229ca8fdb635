#include "platform/code_page.h"

#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <memory>

namespace vantrel::platform {
namespace {

constexpr const char* native_utf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr std::size_t chunk_units = 256;

const char* charset_name(code_page page) {
    return page == code_page::gbk ? "CP936" : "UTF-8";
}

std::size_t first_character_length(std::string_view /*text*/) {
    return 1;
}

std::size_t first_character_length(std::u16string_view text) {
    constexpr char16_t half_mask = 0xFC00;
    constexpr char16_t high_half = 0xD800;
    constexpr char16_t low_half = 0xDC00;
    return text.size() > 1 && (text[0] & half_mask) == high_half && (text[1] & half_mask) == low_half ? 2 : 1;
}

// Empty when the system lacks one of the character sets.
template <class To, class From>
std::basic_string<To> convert(const char* to, const char* from, std::basic_string_view<From> input,
                              std::basic_string_view<To> replacement) {
    std::basic_string<To> output;
    iconv_t opened = ::iconv_open(to, from);
    if (opened == reinterpret_cast<iconv_t>(-1)) return output;
    const std::unique_ptr<void, int (*)(iconv_t)> converter(opened, ::iconv_close);

    while (!input.empty()) {
        std::array<To, chunk_units> chunk{};
        auto* source = reinterpret_cast<char*>(const_cast<From*>(input.data()));
        auto* target = reinterpret_cast<char*>(chunk.data());
        std::size_t source_left = input.size() * sizeof(From);
        std::size_t target_left = sizeof chunk;
        ::iconv(converter.get(), &source, &source_left, &target, &target_left);
        const bool stuck = source_left != 0 && errno != E2BIG;

        output.append(chunk.data(), chunk.size() - target_left / sizeof(To));
        input.remove_prefix(input.size() - source_left / sizeof(From));
        if (stuck) {
            output += replacement;
            input.remove_prefix(first_character_length(input));
        }
    }
    return output;
}

} // namespace

std::u16string to_utf16(code_page source, std::string_view text) {
    return convert<char16_t>(native_utf16, charset_name(source), text, u"\uFFFD");
}

std::string from_utf16(code_page target, std::u16string_view text) {
    return convert<char>(charset_name(target), native_utf16, text, target == code_page::utf8 ? "\uFFFD" : "?");
}

} // namespace vantrel::platform
