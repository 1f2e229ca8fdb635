#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

/// An IPv4 address, and the one place that knows about its byte order.
struct ip_address {
    std::array<std::uint8_t, 4> octets{};

    /// From and to the 32-bit value whose bytes in memory are the octets: the form of interfaces and wire formats.
    static constexpr ip_address from_network_order(std::uint32_t value) { return std::bit_cast<ip_address>(value); }
    constexpr std::uint32_t network_order() const { return std::bit_cast<std::uint32_t>(octets); }

    friend constexpr auto operator<=>(const ip_address&, const ip_address&) = default;
};

/// Stands for a text that is no address.
inline constexpr ip_address invalid_ip{{255, 255, 255, 255}};
inline constexpr ip_address loopback_ip{{127, 0, 0, 1}};

struct ip_endpoint {
    ip_address ip;
    std::uint16_t port = 0; ///< in host order

    friend constexpr auto operator<=>(const ip_endpoint&, const ip_endpoint&) = default;
};

ip_address string_to_ip(std::string_view text);
std::string ip_to_string(ip_address ip);
std::u16string ip_to_wstring(ip_address ip);

} // namespace vantrel
