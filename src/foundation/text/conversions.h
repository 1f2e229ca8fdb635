#pragma once

#include "foundation/base/bytes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

std::string u32_to_string(std::uint32_t value);
std::string i32_to_string(std::int32_t value);
std::string u64_to_string(std::uint64_t value);
std::string i64_to_string(std::int64_t value);

/// With six decimals, and a point whatever the host's locale.
std::string float_to_string(float value);
std::string double_to_string(double value);

/// True for "true" in any case and for "1".
bool string_to_bool(std::string_view text);

/// Two capital digits for each byte.
std::string bytes_to_hex(const_bytes bytes);

} // namespace vantrel
