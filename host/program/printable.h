#pragma once

#include <string>
#include <string_view>

namespace vantrel::host {

/// Makes any bytes one line of UTF-8 that cannot steer a terminal: a control character becomes "\xNN", and what is
/// not UTF-8 becomes U+FFFD.
std::string printable(std::string_view text);

} // namespace vantrel::host
