#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace vantrel::platform {
namespace {

bool has_family(const ifaddrs& entry, sa_family_t family) {
    return entry.ifa_addr && entry.ifa_addr->sa_family == family;
}

std::uint32_t ipv4_of(const sockaddr* address) {
    return address ? reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr : 0;
}

void fill_hardware_address(network_adapter& adapter, const ifaddrs* list) {
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!has_family(*entry, AF_PACKET) || adapter.name != entry->ifa_name) continue;
        const auto& link = *reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        std::memcpy(adapter.hardware_address.data(), link.sll_addr,
                    std::min<std::size_t>(link.sll_halen, adapter.hardware_address.size()));
    }
}

struct default_route {
    std::string interface_name;
    std::uint32_t gateway = 0;
};

// The routes of the thread's own network namespace: those of the process may be another's.
std::vector<default_route> default_routes() {
    std::vector<default_route> routes;
    std::ifstream table("/proc/thread-self/net/route");
    for (std::string line; std::getline(table, line);) {
        std::istringstream columns(line);
        default_route route;
        std::uint32_t destination = 0;
        if (columns >> route.interface_name >> std::hex >> destination >> route.gateway && destination == 0)
            routes.push_back(std::move(route));
    }
    return routes;
}

std::uint32_t default_gateway(const std::string& adapter_name) {
    for (const default_route& route : default_routes())
        if (route.interface_name == adapter_name) return route.gateway;
    return 0;
}

network_adapter describe(const ifaddrs& entry, const ifaddrs* list) {
    network_adapter adapter;
    adapter.name = entry.ifa_name;
    adapter.mask = ipv4_of(entry.ifa_netmask);
    adapter.gateway = default_gateway(adapter.name);
    fill_hardware_address(adapter, list);
    return adapter;
}

} // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    in_addr address{};
    if (::inet_aton(std::string(text).c_str(), &address) == 0) return std::nullopt;
    return address.s_addr;
}

std::vector<network_adapter> network_adapters() {
    std::vector<network_adapter> adapters;
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) return adapters;
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(first, ::freeifaddrs);

    for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
        if (!has_family(*entry, AF_INET) || (entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP) continue;

        auto place = std::ranges::find(adapters, entry->ifa_name, &network_adapter::name);
        if (place == adapters.end()) {
            const network_adapter adapter = describe(*entry, first);
            if (adapter.gateway != 0) place = std::ranges::find(adapters, 0U, &network_adapter::gateway);
            place = adapters.insert(place, adapter);
        }
        place->addresses.push_back(ipv4_of(entry->ifa_addr));
    }
    return adapters;
}

std::vector<std::uint32_t> own_addresses() {
    std::vector<std::uint32_t> addresses;
    for (const network_adapter& adapter : network_adapters())
        addresses.insert(addresses.end(), adapter.addresses.begin(), adapter.addresses.end());
    return addresses;
}

std::vector<std::uint32_t> default_gateways() {
    std::vector<std::uint32_t> gateways;
    std::vector<std::string> seen;
    for (const default_route& route : default_routes()) {
        if (route.gateway == 0 || std::ranges::find(seen, route.interface_name) != seen.end()) continue;
        seen.push_back(route.interface_name);
        gateways.push_back(route.gateway);
    }
    return gateways;
}

} // namespace vantrel::platform
