/*
 * Converts between numbers and their dotted texts, for addresses and for field lists, and picks
 * the address a host should show. The two kinds are read differently: addresses go through the
 * strict address parser, while lists are read piece by piece and skip what is unreadable.
 */
#include "overlay/wire/dotted_text.h"

#include "foundation/net/ip_address.h"

#include <charconv>
#include <cstring>

namespace vantrel::overlay {
namespace {

/// As a stream reads an unsigned number: blanks first, then the digits, and what follows them is left.
std::optional<std::uint32_t> leading_number(std::string_view piece) {
    const std::size_t start = piece.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(piece.data() + start, piece.data() + piece.size(), value);
    // Letters, a sign or a number above 4294967295 end here, while " 12ab" gives 12.
    if (error != std::errc{}) return std::nullopt;
    return value;
}

} // namespace

std::uint32_t address_value(std::string_view dotted) {
    return string_to_ip(dotted).network_order();
}

bool is_private_address(std::string_view dotted) {
    const ip_address ip = string_to_ip(dotted);
    // A text that is no address counts as not private.
    if (ip == invalid_ip) return false;
    const auto [first, second, third, fourth] = ip.octets;
    // 172.16 and 172.31 are inside the range, 172.15 and 172.32 are not.
    return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

std::string pick_local_address(std::span<const std::uint32_t> addresses) {
    if (addresses.empty()) return "0.0.0.0";
    for (const std::uint32_t address : addresses) {
        const std::string dotted = dotted_ip(address);
        if (!is_private_address(dotted) && dotted != "127.0.0.1" && !dotted.starts_with("169")) return dotted;
    }
    return dotted_ip(addresses.back());
}

intarray parse_dotted_list(std::string_view text) {
    intarray values;
    for (std::size_t start = 0; start <= text.size();) {
        // Without a further dot the piece runs to the end, and the next start lies beyond the
        // text, which ends the loop. Skipped pieces leave no gap: "1..x.7" gives 1 and 7.
        const std::size_t dot = std::min(text.find('.', start), text.size());
        if (const auto value = leading_number(text.substr(start, dot - start))) values.add_aint(*value);
        start = dot + 1;
    }
    return values;
}

std::optional<std::string> dotted_list_text(const intarray& values) {
    if (values.aint_size() == 0) return std::nullopt;
    std::string text;
    for (const std::uint32_t value : values.entries) text += (text.empty() ? "" : ".") + std::to_string(value);
    return text;
}

std::uint32_t big_field_id(const intarray& fields) {
    // The upper half of the second entry: 0x00030007 gives 3.
    return fields.aint_size() < 2 ? 0 : fields.aint(1) >> 16;
}

bool bounded_copy(mutable_bytes destination, const_bytes source) {
    if (source.size() > destination.size()) return false;
    // An empty span may have a null pointer, which `memcpy` must not be given even for 0 bytes.
    // The two ranges must not overlap.
    if (!source.empty()) std::memcpy(destination.data(), source.data(), source.size());
    return true;
}

} // namespace vantrel::overlay
