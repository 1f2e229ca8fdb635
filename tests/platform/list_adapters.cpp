// Prints what the component learns about the machine's network, for network_test.sh.
#include "foundation/net/ip_address.h"
#include "foundation/net/local_host.h"
#include "platform/network.h"

#include <iostream>

int main() {
    const zr::win32::net::local_host_t machine;
    for (const auto& a : machine.adapters())
        std::cout << a.name << ' ' << a.hardware_address << ' ' << a.ip << ' ' << a.mask << ' ' << a.gateway << '\n';
    for (const std::uint32_t address : vantrel::platform::own_addresses())
        std::cout << ip_to_string(vantrel::ip_address::from_network_order(address)) << '\n';
}
