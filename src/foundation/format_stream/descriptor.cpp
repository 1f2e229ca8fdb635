#include "foundation/format_stream/descriptor.h"

#include "foundation/base/error_code.h"
#include "foundation/text/ascii.h"
#include "foundation/text/conversions.h"

#include <optional>

namespace zr::component::format_stream {

using namespace vantrel;

namespace {

constexpr std::string_view field_separator = "#";
constexpr std::string_view piece_separator = ":";

constexpr std::int64_t number_of(field_type type) {
    return static_cast<std::int64_t>(type);
}

std::optional<field_entry> parse_field(std::string_view text) {
    enum : std::size_t { name, repeated, type, piece_count };
    const auto pieces = split_string(text, piece_separator);
    if (pieces.size() != piece_count) return std::nullopt;

    const std::int64_t number = decimal_prefix(pieces[type]);
    if (number < number_of(field_type::u8) || number > number_of(field_type::message)) return std::nullopt;
    return field_entry{pieces[name], static_cast<field_type>(number), string_to_bool(pieces[repeated])};
}

} // namespace

bool descriptor::parse(std::string_view field_format) {
    field_format_ = field_format;
    fields_.clear();
    for (const std::string& part : split_string(field_format_, field_separator)) {
        auto field = parse_field(part);
        if (!field) return fail_with(error_code::bad_field_format);
        fields_.push_back(std::move(*field));
    }
    return !fields_.empty() || fail_with(error_code::bad_field_format);
}

std::string field_format_of(std::span<const field_entry> fields) {
    std::string text;
    for (const field_entry& field : fields) {
        if (!text.empty()) text += field_separator;
        text.append(field.name).append(piece_separator);
        text.append(field.repeated ? "1" : "0").append(piece_separator);
        text.append(i64_to_string(number_of(field.type)));
    }
    return text;
}

} // namespace zr::component::format_stream
