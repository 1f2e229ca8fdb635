#include "transfer/connection/connection_plan.h"

#include "foundation/device/asyn_tcp_normal_device.h"
#include "traversal/tcp/asyn_tcp_vexa_socket.h"

#include <new>

namespace vantrel {
namespace {

std::unique_ptr<asyn_tcp_device> make_tcp_direct_device(cipher_type scrambler) {
    std::unique_ptr<asyn_tcp_device> device = std::make_unique<asyn_tcp_normal_device>();
    if (is_scrambler(scrambler)) device = std::make_unique<asyn_tcp_vexa_socket>(std::move(device), scrambler);
    device->set_option_a(option_a_unlimited);
    return device;
}

} // namespace

std::unique_ptr<asyn_tcp_device> make_way_device(connection_way way, const connection_plan& plan) try {
    return way == connection_way::tcp_direct ? make_tcp_direct_device(plan.scrambler) : nullptr;
} catch (const std::bad_alloc&) {
    return nullptr;
}

} // namespace vantrel
