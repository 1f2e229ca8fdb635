#pragma once

#include <cstdint>

namespace vantrel::platform {

inline constexpr std::uint32_t max_random_draw = 32767;

/// A number from 0 to `max_random_draw`; the protocols' formulas rely on that range. Any thread may draw, and
/// processes started together draw differently. Not for secrets.
std::uint32_t random_draw();

} // namespace vantrel::platform
