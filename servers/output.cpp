#include "servers/output.h"

#include <cerrno>
#include <iostream>

namespace vantrel::servers {
namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

bool is_plain(unsigned char character) {
    return character > ' ' && character < 0x7F && character != '\\';
}

} // namespace

void print_line(std::string_view line) {
    std::cout << line << '\n' << std::flush;
}

void print_error(std::string_view message) {
    std::cerr << program_invocation_short_name + (": " + std::string(message)) + '\n';
}

std::string printable_word(std::string_view text) {
    if (text.empty()) return "-";
    if (text == "-") return "\\x2D";
    return printable(text);
}

std::string printable(std::string_view text) {
    std::string word;
    for (const char character : text) {
        const auto code = static_cast<unsigned char>(character);
        if (is_plain(code)) {
            word += character;
            continue;
        }
        word += "\\x";
        word += hex_digits[code >> 4];
        word += hex_digits[code & 0xF];
    }
    return word;
}

} // namespace vantrel::servers
