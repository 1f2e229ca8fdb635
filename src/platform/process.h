#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantrel::platform {

/// Starts the program at `path` with these arguments, each passed as it stands: no shell reads them. The program
/// inherits no descriptor of this process, not even the standard ones, and is not waited for; no zombie is left when
/// it ends. False, with the system's error number in the last-error value, when it cannot be started (a missing file
/// among the reasons).
bool start_program(std::string_view path, std::span<const std::string> arguments);

} // namespace vantrel::platform
