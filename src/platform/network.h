// IPv4 addresses here are 32-bit values in network order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

/// Takes the classic forms too: fewer than four numbers, octal and hexadecimal.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

struct network_adapter {
    std::string name;
    std::array<std::uint8_t, 6> hardware_address{};
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0; ///< 0 when no default route leaves by this adapter
};

/// The adapters that are up and have an IPv4 address, each with its first one. Loopback is no adapter. Those with a
/// gateway come first, so that a bridge for containers is not taken for the machine's way out.
std::vector<network_adapter> network_adapters();

} // namespace vantrel::platform
