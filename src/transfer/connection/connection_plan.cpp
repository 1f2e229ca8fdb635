#include "transfer/connection/connection_plan.h"

#include "foundation/device/asyn_tcp_normal_device.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"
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

std::unique_ptr<asyn_tcp_device> make_udp_direct_device(const connection_plan& plan) {
    return std::make_unique<asyn_udt_socket_device>(std::make_unique<udp_direct_connect_strategy>(plan.peer.peer_id),
                                                    plan.scrambler);
}

} // namespace

std::unique_ptr<asyn_tcp_device> make_way_device(connection_way way, const connection_plan& plan) try {
    switch (way) {
    case connection_way::tcp_direct: return make_tcp_direct_device(plan.scrambler);
    case connection_way::udp_direct: return make_udp_direct_device(plan);
    default: return nullptr;
    }
} catch (const std::bad_alloc&) {
    return nullptr;
}

} // namespace vantrel
