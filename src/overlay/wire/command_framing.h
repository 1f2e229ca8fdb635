// How a command of the overlay, or of the server-SN link, is framed on a stream.
#pragma once

#include <cstdint>

namespace vantrel::overlay {

/// Version, sequence and length: the bytes in front of what `length` counts.
inline constexpr std::uint32_t command_prefix_size = 12;
/// The most that an operation's buffer grows to. The commands are far smaller; a header that claims more is taken
/// for a broken stream.
inline constexpr std::uint32_t max_command_length = 0x100000;

} // namespace vantrel::overlay
