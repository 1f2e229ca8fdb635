// The overlay's texts of numbers: dotted addresses and dotted field lists.
#pragma once

#include "foundation/base/bytes.h"
#include "overlay/wire/netid.h"

#include <optional>
#include <span>

namespace vantrel::overlay {

/// The usual dotted-decimal parse, in network order; 0xFFFFFFFF for a text that is no address.
std::uint32_t address_value(std::string_view dotted);

/// 10.x.x.x, 172.16.x.x to 172.31.x.x and 192.168.x.x.
bool is_private_address(std::string_view dotted);

/// Of the host's addresses in order, the first that is neither private, nor loopback, nor beginning with "169";
/// failing that the last one; "0.0.0.0" for none.
std::string pick_local_address(std::span<const std::uint32_t> addresses);

/// Splits at every "." and appends each piece read as an unsigned decimal number; an empty or unreadable piece is
/// skipped, as is the rest of a piece after its digits.
intarray parse_dotted_list(std::string_view text);

/// The numbers joined by "."; nothing for an empty list.
std::optional<std::string> dotted_list_text(const intarray& values);

/// The entry at position 1, shifted right by 16 bits; 0 for a list of fewer than two entries.
std::uint32_t big_field_id(const intarray& fields);

/// False, copying nothing, when `source` does not fit.
bool bounded_copy(mutable_bytes destination, const_bytes source);

} // namespace vantrel::overlay
