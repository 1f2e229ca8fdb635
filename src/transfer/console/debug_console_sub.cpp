#include "transfer/console/debug_console_sub.h"

#include "foundation/text/ascii.h"

#include <sstream>

namespace vantrel {

std::string debug_console_sub::prefix() const {
    std::ostringstream address;
    address << this;
    return address.str();
}

std::string debug_console_sub::execute(word_list /*words*/) {
    return "the guy is too lazy to write commands";
}

std::string debug_console_sub::help() const {
    return "the guy is too lazy to write help.";
}

std::string debug_console_sub::topic(std::uint32_t /*number*/) const {
    return {};
}

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    bool in_word = false;
    bool in_quotes = false;
    for (const char character : line) {
        if (!in_quotes && white_space.find(character) != std::string_view::npos) {
            in_word = false;
            continue;
        }
        if (!in_word) words.emplace_back();
        in_word = true;
        if (character == '"')
            in_quotes = !in_quotes;
        else
            words.back() += character;
    }
    return words;
}

} // namespace vantrel
