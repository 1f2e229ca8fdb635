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
    std::vector<std::uint32_t> addresses; ///< never empty
    std::uint32_t mask = 0;               ///< of the first address
    std::uint32_t gateway = 0;            ///< 0 when no default route leaves by this adapter
};

/// The adapters that are up and have an IPv4 address. Loopback is no adapter. Those with a
/// gateway come first, so that a bridge for containers is not taken for the machine's way out.
std::vector<network_adapter> network_adapters();

/// What the machine's own name stands for: every address of every adapter. The resolver would answer 127.0.1.1.
std::vector<std::uint32_t> own_addresses();

/// The gateway of each interface's default route, in the order of the routing table, one for each interface.
std::vector<std::uint32_t> default_gateways();

} // namespace vantrel::platform
