#include "transfer/connection/connection_plan.h"

#include "foundation/device/asyn_tcp_normal_device.h"
#include "transfer/channels/multi_path_packet_channel.h"
#include "transfer/connection/p2p_transfer_acceptor.h"
#include "transfer/udt/asyn_udt.h"
#include "transfer/udt/asyn_udt_socket.h"
#include "transfer/udt/asyn_udt_socket_device.h"
#include "traversal/broker/asyn_tcp_broker_socket.h"
#include "traversal/broker/udp_broker_strategy.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"
#include "traversal/punch/udp_punch_hole_strategy.h"
#include "traversal/relay/asyn_server_relay_socket.h"
#include "traversal/relay/multi_udp_relay_measurable_channel_manager.h"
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

std::uint8_t server_sn_mode(const connection_plan& plan) {
    return plan.through_server_sn ? 1 : 0;
}

// The peer is to call back the port on which this node's acceptor listens.
std::unique_ptr<asyn_tcp_device> make_tcp_broker_device(const connection_plan& plan) {
    const p2p_transfer_acceptor* acceptor = p2p_transfer_acceptor::instance();
    if (!acceptor) return nullptr;
    return std::make_unique<asyn_tcp_broker_socket>(plan.peer, server_sn_mode(plan), acceptor->port());
}

std::unique_ptr<asyn_tcp_device> over_reliable_udp(std::unique_ptr<udp_make_peer_reachable_strategy> strategy,
                                                   const connection_plan& plan) {
    return std::make_unique<asyn_udt_socket_device>(std::move(strategy), plan.scrambler);
}

// A stream over up to three paths through relay peers, which the manager finds through the peer's SNs.
std::unique_ptr<asyn_tcp_device> make_peer_relay_device(const connection_plan& plan) {
    auto paths = std::make_unique<multi_path_packet_channel>(
        false, std::make_unique<multi_udp_relay_measurable_channel_manager>(plan.peer, nullptr), nullptr);
    auto engine = std::make_unique<asyn_udt>(std::make_unique<multi_path_measurable_packet_channel>(std::move(paths)));
    return std::make_unique<asyn_udt_socket>(std::move(engine));
}

} // namespace

std::unique_ptr<asyn_tcp_device> make_way_device(connection_way way, const connection_plan& plan) try {
    switch (way) {
    case connection_way::tcp_direct: return make_tcp_direct_device(plan.scrambler);
    case connection_way::tcp_broker: return make_tcp_broker_device(plan);
    case connection_way::udp_direct:
        return over_reliable_udp(std::make_unique<udp_direct_connect_strategy>(plan.peer.peer_id), plan);
    case connection_way::udp_broker:
        return over_reliable_udp(std::make_unique<udp_broker_strategy>(plan.peer, server_sn_mode(plan)), plan);
    case connection_way::udp_traverse:
        return over_reliable_udp(std::make_unique<udp_punch_hole_strategy>(plan.peer, server_sn_mode(plan)), plan);
    case connection_way::peer_relay: return make_peer_relay_device(plan);
    case connection_way::server_relay: return std::make_unique<asyn_server_relay_socket>(plan.peer);
    default: return nullptr;
    }
} catch (const std::bad_alloc&) {
    return nullptr;
}

} // namespace vantrel
