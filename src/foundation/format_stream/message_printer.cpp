#include "foundation/format_stream/engine.h"
#include "foundation/text/conversions.h"

namespace zr::component::format_stream {
namespace {

template <class Number>
std::string number_text(Number number) {
    if constexpr (std::floating_point<Number>)
        return vantrel::double_to_string(number);
    else
        return std::to_string(number);
}

std::string value_text(field_type type, const void* value) {
    switch (type) {
    case field_type::string: return *static_cast<const std::string*>(value);
    case field_type::message: return static_cast<const message*>(value)->to_string();
    default: return with_number_type(type, [&]<class T>(T) { return number_text(load_number<T>(value)); });
    }
}

std::string field_text(const field_entry& field, const void* member) {
    if (!field.repeated) {
        const bool names_itself = field.type == field_type::message;
        return (names_itself ? "" : field.name + '=') + value_text(field.type, member);
    }

    const auto& values = *static_cast<const generic_repeated_field*>(member);
    const auto name_with = [&](std::size_t number) { return field.name + '[' + std::to_string(number) + ']'; };
    std::string text = name_with(values.size()) + "=<";
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0) text += ',';
        text += name_with(index) + '=' + value_text(field.type, values.element(index));
    }
    return text + '>';
}

} // namespace

std::string message::to_string() const {
    std::string text = descriptor().class_name() + "={";
    for (std::size_t index = 0; const field_entry& field : descriptor().fields()) {
        if (index > 0) text += ',';
        text += field_text(field, field_address(index++));
    }
    return text + '}';
}

} // namespace zr::component::format_stream
