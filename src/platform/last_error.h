#pragma once

#include <cstdint>

namespace vantrel::platform {

/// The calling thread's last-error value. Only a failure changes it.
std::uint32_t last_error_code();
void set_last_error_code(std::uint32_t code);

} // namespace vantrel::platform
