#pragma once

#include "platform/last_error.h"

#include <cstdint>

namespace vantrel {

/// What the foundation leaves in the thread's last-error value.
enum class error_code : std::uint32_t {
    none = 0,
    invalid_argument = 20100001,
    out_of_memory = 20100008,
    too_few_fields = 20101002,
    bad_field_format = 20101003,
    buffer_too_short = 20101004,
    string_too_long = 20101005,
    too_many_elements = 20101006,
    short_read = 25000005,
};

inline error_code last_error() {
    return error_code{platform::last_error_code()};
}

/// Sets the last-error value and answers false, for `return fail_with(...)`.
inline bool fail_with(error_code code) {
    platform::set_last_error_code(static_cast<std::uint32_t>(code));
    return false;
}

} // namespace vantrel
