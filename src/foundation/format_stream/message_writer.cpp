#include "foundation/base/error_code.h"
#include "foundation/base/little_endian.h"
#include "foundation/format_stream/engine.h"

#include <limits>
#include <utility>

namespace zr::component::format_stream {

using namespace vantrel;

namespace {

/// No more than this is written, so every length in a message that was written whole is exact.
constexpr std::size_t max_message_size = std::numeric_limits<wire_length>::max();

std::size_t body_size(const message& source);

std::size_t value_size(field_type type, const void* value) {
    switch (type) {
    case field_type::string: return sizeof(wire_length) + static_cast<const std::string*>(value)->size();
    case field_type::message: return sizeof(wire_length) + body_size(*static_cast<const message*>(value));
    default: return with_number_type(type, [](auto zero) { return sizeof zero; });
    }
}

std::size_t field_size(const field_entry& field, const void* member) {
    if (!field.repeated) return value_size(field.type, member);

    const auto& values = *static_cast<const generic_repeated_field*>(member);
    std::size_t size = sizeof(wire_length);
    for (std::size_t index = 0; index < values.size(); ++index) size += value_size(field.type, values.element(index));
    return size;
}

std::size_t body_size(const message& source) {
    std::size_t size = 0;
    for (std::size_t index = 0; const field_entry& field : source.descriptor().fields())
        size += field_size(field, source.field_address(index++));
    return size;
}

class message_writer {
public:
    explicit message_writer(mutable_bytes buffer) : room_(buffer.first(std::min(buffer.size(), max_message_size))) {}

    bool write_message(const message& source) {
        if (!source.is_top_level() && !write_number(static_cast<wire_length>(body_size(source)))) return false;
        for (std::size_t index = 0; const field_entry& field : source.descriptor().fields())
            if (!write_field(field, source.field_address(index++))) return false;
        return true;
    }

private:
    bool write_field(const field_entry& field, const void* member) {
        if (!field.repeated) return write_value(field.type, member);

        const auto& values = *static_cast<const generic_repeated_field*>(member);
        if (values.size() > max_repeated_count) return fail_with(error_code::too_many_elements);
        if (!write_number(size32(values))) return false;
        for (std::size_t index = 0; index < values.size(); ++index)
            if (!write_value(field.type, values.element(index))) return false;
        return true;
    }

    bool write_value(field_type type, const void* value) {
        switch (type) {
        case field_type::string: return write_string(*static_cast<const std::string*>(value));
        case field_type::message: return write_message(*static_cast<const message*>(value));
        default: return with_number_type(type, [&]<class T>(T) { return write_number(load_number<T>(value)); });
        }
    }

    bool write_string(std::string_view text) {
        if (!has_room_for(sizeof(wire_length))) return false;
        if (text.size() > max_string_length) return fail_with(error_code::string_too_long);
        if (!write_number(size32(text)) || !has_room_for(text.size())) return false;
        std::ranges::copy(bytes_of(text), take(text.size()).begin());
        return true;
    }

    template <class T>
    bool write_number(T number) {
        if (!has_room_for(sizeof number)) return false;
        store_little_endian(take(sizeof number), number);
        return true;
    }

    bool has_room_for(std::size_t size) const {
        return size <= room_.size() || fail_with(error_code::buffer_too_short);
    }

    mutable_bytes take(std::size_t size) { return std::exchange(room_, room_.subspan(size)).first(size); }

    mutable_bytes room_;
};

} // namespace

std::size_t message::byte_size() {
    const std::size_t size = body_size(*this);
    if (!top_level_) return sizeof(wire_length) + size;
    if (declares_header(*this))
        store_number(field_address(length_field_index), static_cast<wire_length>(size - header_size));
    return size;
}

bool message::serialize(mutable_bytes buffer) const {
    if (buffer.data() == nullptr) return fail_with(error_code::invalid_argument);
    return message_writer{buffer}.write_message(*this);
}

} // namespace zr::component::format_stream
