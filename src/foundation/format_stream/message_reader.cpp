#include "foundation/base/error_code.h"
#include "foundation/base/little_endian.h"
#include "foundation/format_stream/engine.h"

#include <utility>

namespace zr::component::format_stream {

using namespace vantrel;

/// A length from the wire is only ever compared with what is left, never added to
/// anything, so none can wrap.
class message_reader {
public:
    explicit message_reader(const_bytes buffer) : rest_(buffer) {}

    bool read_top_level(message& target) {
        if (!declares_header(target)) return fail_with(error_code::too_few_fields);
        while (target.present_count_ < header_field_count)
            if (!read_next_field(target)) return false;

        // The length only has to fit: it is the buffer that ends the message.
        return holds(load_number<wire_length>(target.field_address(length_field_index))) && read_rest(target);
    }

    bool read_embedded(message& target) {
        wire_length length = 0;
        if (!read_length(length)) return false;
        target.clear(); // a new element has whatever its constructor gave it
        return message_reader{take(length)}.read_rest(target);
    }

private:
    bool read_rest(message& target) {
        const std::size_t field_count = target.descriptor().fields().size();
        while (target.present_count_ < field_count && !rest_.empty())
            if (!read_next_field(target)) return false;
        return true;
    }

    bool read_next_field(message& target) {
        const field_entry& field = target.descriptor().fields()[target.present_count_];
        if (!read_field(field, target.field_address(target.present_count_))) return false;
        ++target.present_count_;
        return true;
    }

    bool read_field(const field_entry& field, void* member) {
        if (!field.repeated) return read_value(field.type, member);

        wire_length count = 0;
        if (!read_number<wire_length>(&count)) return false;
        if (count > max_repeated_count) return fail_with(error_code::too_many_elements);

        // The count is only a claim, so the field grows as its elements arrive.
        auto& values = *static_cast<generic_repeated_field*>(member);
        while (values.size() < count)
            if (!read_value(field.type, values.add())) return false;
        return true;
    }

    bool read_value(field_type type, void* value) {
        switch (type) {
        case field_type::string: return read_string(*static_cast<std::string*>(value));
        case field_type::message: return read_embedded(*static_cast<message*>(value));
        default: return with_number_type(type, [&]<class T>(T) { return read_number<T>(value); });
        }
    }

    bool read_string(std::string& text) {
        wire_length length = 0;
        if (!read_length(length)) return false;
        if (length > max_string_length) return fail_with(error_code::string_too_long);
        text = text_of(take(length));
        return true;
    }

    bool read_length(wire_length& length) { return read_number<wire_length>(&length) && holds(length); }

    template <class T>
    bool read_number(void* member) {
        if (!holds(sizeof(T))) return false;
        store_number(member, load_little_endian<T>(take(sizeof(T))));
        return true;
    }

    bool holds(std::size_t size) const { return size <= rest_.size() || fail_with(error_code::buffer_too_short); }

    const_bytes take(std::size_t size) { return std::exchange(rest_, rest_.subspan(size)).first(size); }

    const_bytes rest_;
};

bool message::parse(const_bytes buffer) {
    clear();
    if (buffer.empty()) return fail_with(error_code::invalid_argument);
    message_reader reader{buffer};
    return top_level_ ? reader.read_top_level(*this) : reader.read_embedded(*this);
}

} // namespace zr::component::format_stream
