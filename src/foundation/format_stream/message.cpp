#include "foundation/format_stream/message.h"

#include "foundation/base/error_code.h"
#include "foundation/format_stream/engine.h"

namespace zr::component::format_stream {
namespace {

void clear_field(const field_entry& field, void* member) {
    if (field.repeated) return static_cast<generic_repeated_field*>(member)->clear();
    switch (field.type) {
    case field_type::string: return static_cast<std::string*>(member)->clear();
    case field_type::message: return static_cast<message*>(member)->clear();
    default: return with_number_type(field.type, [&](auto zero) { store_number(member, zero); });
    }
}

} // namespace

void message::clear() {
    for (std::size_t index = 0; const field_entry& field : descriptor().fields())
        clear_field(field, field_address(index++));
    present_count_ = 0;
}

bool message::copy_from(const message& other) {
    if (&other.reflection() != &reflection()) return vantrel::fail_with(vantrel::error_code::invalid_argument);
    assign(other);
    return true;
}

} // namespace zr::component::format_stream
