#include "foundation/net/local_host.h"

#include "foundation/net/ip_address.h"
#include "foundation/text/conversions.h"
#include "platform/network.h"

namespace zr::win32::net {
namespace {

std::string dotted(std::uint32_t address) {
    return ip_to_string(vantrel::ip_address::from_network_order(address));
}

std::string dashed(vantrel::const_bytes address) {
    std::string text;
    for (const std::uint8_t& byte : address) {
        if (!text.empty()) text += '-';
        text += vantrel::bytes_to_hex({&byte, 1});
    }
    return text;
}

} // namespace

local_host_t::local_host_t() {
    for (const auto& found : vantrel::platform::network_adapters()) {
        adapters_.push_back({.hardware_address = dashed(found.hardware_address),
                             .name = found.name,
                             .description = found.name,
                             .ip = dotted(found.addresses.front()),
                             .mask = dotted(found.mask),
                             .gateway = dotted(found.gateway)});
    }
}

} // namespace zr::win32::net
