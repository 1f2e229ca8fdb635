#include "servers/field_text.h"

#include "foundation/net/ip_address.h"

namespace vantrel::servers {

std::optional<overlay::intarray> parse_field_list(std::string_view text) {
    overlay::intarray fields;
    for (std::size_t start = 0;;) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const auto value = parse_number<std::uint32_t>(text.substr(start, dot - start));
        if (!value) return std::nullopt;
        fields.add_aint(*value);
        if (dot == text.size()) return fields;
        start = dot + 1;
    }
}

std::string field_list_text(const zr::component::format_stream::repeated_field<std::uint32_t>& fields) {
    if (fields.empty()) return "-";
    std::string text;
    for (const std::uint32_t field : fields) text += (text.empty() ? "" : ".") + std::to_string(field);
    return text;
}

std::optional<overlay::ipport> parse_address(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_number<std::uint16_t>(text.substr(colon + 1));
    const ip_address ip = string_to_ip(text.substr(0, colon));
    if (!port || ip == invalid_ip) return std::nullopt;
    return overlay::ipport(ip.network_order(), *port, 0);
}

} // namespace vantrel::servers
