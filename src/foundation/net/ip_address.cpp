#include "foundation/net/ip_address.h"

#include "platform/network.h"

namespace vantrel {

ip_address string_to_ip(std::string_view text) {
    const auto value = platform::parse_ipv4(text);
    return value ? ip_address::from_network_order(*value) : invalid_ip;
}

std::string ip_to_string(ip_address ip) {
    std::string text;
    for (const std::uint8_t octet : ip.octets) {
        if (!text.empty()) text += '.';
        text += std::to_string(octet);
    }
    return text;
}

std::u16string ip_to_wstring(ip_address ip) {
    const std::string text = ip_to_string(ip);
    return {text.begin(), text.end()};
}

} // namespace vantrel
