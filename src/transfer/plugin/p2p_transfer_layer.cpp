#include "transfer/plugin/p2p_transfer_layer.h"

#include "foundation/async/framework_holder.h"
#include "foundation/store/setting.h"
#include "overlay/common/local_node_info.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "transfer/connection/p2p_transfer_acceptor.h"
#include "transfer/connection/packet_sender.h"
#include "transfer/connection/passive_connection_dispatcher.h"
#include "transfer/connection/tcp_broker_disposer.h"
#include "transfer/routing/server_sn_message_receiver.h"
#include "transfer/routing/udp_data_handler_imp.h"
#include "transfer/runtime/host_services.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/runtime/udt_timer.h"
#include "traversal/relay/udt_relayer.h"

#include <algorithm>
#include <vector>

namespace vantrel {
namespace {

// An SN sends from the address by which its children reach it.
bool is_own_sn(ip_endpoint sender) {
    ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing();
    if (!overlay) return false;
    std::vector<overlay::netid> sns;
    overlay->GetSnList(sns);
    return std::ranges::any_of(sns, [sender](const overlay::netid& sn) {
        return std::ranges::any_of(sn.addresses, [sender](const overlay::ipport& address) {
            return ip_address::from_network_order(address.ip) == sender.ip && address.port == sender.port;
        });
    });
}

constexpr std::uint32_t start_message = 0;
constexpr std::uint32_t network_check_timer = 0;
/// Once the node has joined, its network is looked at this many times less often.
constexpr std::uint32_t joined_check_factor = 30;

} // namespace

bool p2p_transfer_layer::start(std::uint16_t tcp_port, std::uint16_t udp_port) {
    tcp_port_ = tcp_port;
    udp_port_ = udp_port;
    if (!asyn_framework_in_own_thread()) return succeeded(send_message(start_message));

    set_local_peer_id(get_local_peer_id());
    load_transfer_settings();
    ptl_stat::instance().start();
    udt_timer::create();
    passive_connection_dispatcher::create();
    p2p_transfer_acceptor& acceptor = p2p_transfer_acceptor::create();
    acceptor.listen(tcp_port_);
    transfer_layer_registry::create();
    transfer_layer_registry::instance()->set_broker_disposer(std::make_unique<tcp_broker_disposer>());
    transfer_layer_registry::instance()->set_relayer(std::make_unique<udt_relayer>());
    transfer_layer_registry::instance()->set_sn_sender_check(is_own_sn);
    transfer_layer_registry::instance()->set_connected_device_taker(
        [&acceptor](std::unique_ptr<asyn_tcp_device> device) {
            acceptor.accept_socket(std::make_unique<p2p_connection>(std::move(device)));
        });
    create_udp_sender(std::make_unique<udp_data_handler_imp>());
    udp_detector::instance().add_listener(*this);
    server_sn_receiver_ = std::make_unique<ServerSnMessageReceiver>();
    ZrP2pNetworkInterface::Instance().SetServerSnMessageReceiver(server_sn_receiver_.get());
    set_timer(transfer_settings::current().nat_check_interval, network_check_timer);
    return true;
}

void p2p_transfer_layer::on_timeout(std::uint32_t timer_id) {
    if (timer_id != network_check_timer) return;
    ZrP2pNetworkInterface& overlay = ZrP2pNetworkInterface::Instance();
    const std::chrono::milliseconds interval = transfer_settings::current().nat_check_interval;
    if (overlay.GetNodeState() != static_cast<std::uint32_t>(node_state::joined))
        return set_timer(interval, network_check_timer);
    overlay::netid own;
    overlay.GetLocalNetId(own);
    const bool behind_nat = !own.has_single_ipport();
    set_network_type(behind_nat ? network_kind::behind_nat : network_kind::public_address);
    if (behind_nat && !upnp_) {
        const p2p_transfer_acceptor* acceptor = p2p_transfer_acceptor::instance();
        upnp_ = std::make_unique<upnp>();
        upnp_->start_mapping(acceptor ? acceptor->port() : tcp_port_, udp_socket::local_port(), 0);
    }
    set_timer(interval * joined_check_factor, network_check_timer);
}

void p2p_transfer_layer::on_message(std::uint32_t /*id*/, std::uintptr_t /*param1*/, std::uintptr_t /*param2*/) {
    start(tcp_port_, udp_port_);
}

void p2p_transfer_layer::on_udp_detect_result(std::int32_t result, std::int32_t /*round_trip_ms*/,
                                              std::uint32_t /*timeouts*/) {
    set_udp_enabled(result == 0);
}

void p2p_transfer_layer::stop() {
    kill_timer(network_check_timer);
    // Its end hands the mapping to the gateway's program, while the ports are still this node's.
    upnp_.reset();
    udp_detector::instance().remove_listener(*this);
    packet_sender_manager::destroy();
    // From here on no payload of a server SN reaches the transfer layer.
    ZrP2pNetworkInterface::Instance().SetServerSnMessageReceiver(nullptr);
    server_sn_receiver_.reset();
    // The probe runs on the reliable-UDP timer, so it ends with this layer: the server-SN session only starts it and
    // hears its result, and the overlay, which stops after this layer, finds it gone.
    udp_detector::destroy();
    // Connections that a datagram completes from now on are closed: the acceptor is going.
    if (transfer_layer_registry* registry = transfer_layer_registry::instance())
        registry->set_connected_device_taker(nullptr);
    p2p_transfer_acceptor::destroy();
    passive_connection_dispatcher::destroy();
    destroy_udp_sender();
    transfer_layer_registry::destroy();
    udt_timer::destroy();
    ptl_stat::instance().stop();
}

std::unique_ptr<p2p_connection> p2p_transfer_layer::create_connection(const net_address& peer, std::uint32_t app_id,
                                                                      std::uint32_t connect_option) {
    const local_reach local{.is_public = !network_type_is_not_2(), .udp_enabled = udp_enabled()};
    const std::uint64_t scrambler = host_services::instance().configuration().get_u64("vexa", "version", 0);
    return std::make_unique<p2p_connection>(connection_plan{
        .peer = peer,
        .ways = choose_ways(peer, connect_option, local),
        .app_id = app_id,
        .scrambler = cipher_type{static_cast<std::uint32_t>(scrambler)},
        .active = true,
        .through_server_sn = (connect_option & connect_through_server_sn) != 0,
    });
}

void p2p_transfer_layer::send_packet(const net_address& peer, std::uint32_t app_id, const char* data,
                                     std::int32_t length) {
    auto sender = std::make_unique<packet_sender>();
    packet_sender& sending = *sender;
    packet_sender_manager::instance().add(std::move(sender));
    sending.send(peer, app_id, data, length);
}

bool p2p_transfer_layer::network_type_is_not_2() {
    return network_type() != network_kind::public_address;
}

std::optional<std::uint32_t> register_acceptor_with_dispatcher(p2p_connection_acceptor& acceptor) {
    auto* dispatcher = passive_connection_dispatcher::instance();
    return dispatcher ? std::optional(dispatcher->register_acceptor(acceptor)) : std::nullopt;
}

void unregister_acceptor_from_dispatcher(const p2p_connection_acceptor& acceptor) {
    if (auto* dispatcher = passive_connection_dispatcher::instance()) dispatcher->unregister_acceptor(acceptor);
}

} // namespace vantrel
