#include "transfer/runtime/local_address.h"

#include <atomic>

namespace vantrel {
namespace {

bool can_be_announced(ip_address ip) {
    constexpr std::uint8_t this_network = 0;
    constexpr std::uint8_t loopback = 127;
    constexpr std::uint8_t first_multicast = 224;
    constexpr std::array<std::uint8_t, 2> link_local{169, 254};

    const std::uint8_t first = ip.octets[0];
    return first != this_network && first != loopback && first < first_multicast &&
           std::array{first, ip.octets[1]} != link_local;
}

} // namespace

ip_address choose_local_address(std::span<const zr::win32::net::local_host_t::adapter> adapters) {
    for (const auto& adapter : adapters) {
        if (const ip_address ip = string_to_ip(adapter.ip); can_be_announced(ip)) return ip;
    }
    return {};
}

ip_address local_ip_address() {
    static std::atomic<ip_address> chosen;
    if (chosen.load() == ip_address{}) chosen = choose_local_address(zr::win32::net::local_host_t().adapters());
    return chosen;
}

std::string local_ip_text() {
    return ip_to_string(local_ip_address());
}

} // namespace vantrel
