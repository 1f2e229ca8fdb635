// Field lists and numbers as an operator writes them: on the command line and in orders.
#pragma once

#include "overlay/wire/netid.h"

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::servers {

/// Decimal digits only, of a value that fits `T`.
template <std::unsigned_integral T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

/// One or more numbers of 32 bits joined by ".", such as "1.2.3"; nothing for any other text.
std::optional<overlay::intarray> parse_field_list(std::string_view text);

/// "IP:PORT", such as "198.18.0.2:15555", as the UDP address of a netid; nothing for any other text.
std::optional<overlay::ipport> parse_address(std::string_view text);

/// The dotted form, or "-" for an empty list.
std::string field_list_text(const zr::component::format_stream::repeated_field<std::uint32_t>& fields);

} // namespace vantrel::servers
