#include "foundation/bencoding/codec.h"

#include "foundation/text/ascii.h"

#include <charconv>
#include <optional>
#include <sstream>

namespace zr::encoding::bencoding {
namespace {

constexpr char integer_mark = 'i';
constexpr char list_mark = 'l';
constexpr char dict_mark = 'd';
constexpr char end_mark = 'e';
constexpr char length_separator = ':';

void write_string(std::string& text, std::string_view bytes) {
    text += std::to_string(bytes.size());
    text += length_separator;
    text += bytes;
}

void write_value(std::string& text, const var& value) {
    if (const auto* integer = value.get_if<std::int64_t>()) {
        text += integer_mark + std::to_string(*integer) + end_mark;
    } else if (const auto* bytes = value.get_if<std::string>()) {
        write_string(text, *bytes);
    } else if (const auto* elements = value.get_if<var::list>()) {
        text += list_mark;
        for (const var& element : *elements) write_value(text, element);
        text += end_mark;
    } else if (const auto* entries = value.get_if<var::dict>()) {
        text += dict_mark;
        for (const auto& [key, entry] : *entries) {
            write_string(text, key);
            write_value(text, entry);
        }
        text += end_mark;
    }
}

class reader {
public:
    explicit reader(std::streambuf& input) : input_(input) {}

    /// `depth` counts the lists and dictionaries around the value.
    bool read_value(var& value, std::size_t depth = 0) {
        if (take_mark(integer_mark)) return read_integer(value.as_int());
        if (take_mark(list_mark)) return depth < max_nesting && read_list(value.as_list(), depth + 1);
        if (take_mark(dict_mark)) return depth < max_nesting && read_dict(value.as_dict(), depth + 1);

        auto bytes = at_digit() ? read_string() : std::nullopt;
        if (!bytes) return false;
        value = std::move(*bytes);
        return true;
    }

private:
    bool read_integer(std::int64_t& integer) {
        const auto number = read_number<std::int64_t>();
        if (!number || !take_mark(end_mark)) return false;
        integer = *number;
        return true;
    }

    bool read_list(var::list& elements, std::size_t depth) {
        while (!take_mark(end_mark)) {
            var element;
            if (!read_value(element, depth)) return false;
            elements.push_back(std::move(element));
        }
        return true;
    }

    bool read_dict(var::dict& entries, std::size_t depth) {
        while (!take_mark(end_mark)) {
            auto key = read_string();
            var entry;
            if (!key || !read_value(entry, depth)) return false;
            entries.try_emplace(std::move(*key), std::move(entry));
        }
        return true;
    }

    // The string grows as its bytes arrive: the length is only a claim, and sets no memory aside.
    std::optional<std::string> read_string() {
        const auto length = read_number<std::int32_t>();
        if (!length || *length < 0 || !take_mark(length_separator)) return std::nullopt;

        std::string bytes;
        for (std::int32_t left = *length; left > 0; --left) {
            if (!peek()) return std::nullopt;
            bytes += take();
        }
        return bytes;
    }

    template <class Number>
    std::optional<Number> read_number() {
        std::string text;
        if (!take_mark('+') && peek() == '-') text += take();
        while (at_digit()) text += take();

        Number number{};
        if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc{}) return std::nullopt;
        return number;
    }

    /// Skips white space, and then the mark if it is there.
    bool take_mark(char mark) {
        while (vantrel::white_space.find(peek().value_or('\0')) != std::string_view::npos) take();
        if (peek() != mark) return false;
        take();
        return true;
    }

    bool at_digit() { return vantrel::is_digit(peek().value_or('\0')); }

    std::optional<char> peek() {
        const int next = input_.sgetc();
        if (next == std::streambuf::traits_type::eof()) return std::nullopt;
        return static_cast<char>(next);
    }

    char take() { return static_cast<char>(input_.sbumpc()); }

    std::streambuf& input_;
};

} // namespace

std::string encode(const var& value) {
    std::string text;
    write_value(text, value);
    return text;
}

decoded decode(std::string_view text) {
    std::stringbuf input(std::string(text), std::ios::in);
    decoded result;
    result.well_formed = reader(input).read_value(result.value);
    return result;
}

std::ostream& operator<<(std::ostream& stream, const var& value) {
    const std::string text = encode(value);
    return stream.write(text.data(), std::ssize(text));
}

std::istream& operator>>(std::istream& stream, var& value) {
    value.reset();
    if (!stream.good() || !reader(*stream.rdbuf()).read_value(value)) stream.setstate(std::ios::failbit);
    return stream;
}

} // namespace zr::encoding::bencoding
