#pragma once

#include <cstdint>
#include <string>

namespace vantrel::host {

/// In English, for a code of the plug-in or an error number of the system.
std::string explain_error(std::uint32_t error);

} // namespace vantrel::host
