#include "traversal/relay/asyn_server_relay_socket.h"

#include "foundation/store/setting.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/servers/server_sn_connection.h"
#include "platform/random.h"
#include "transfer/runtime/local_node.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/direct/result_code.h"
#include "traversal/server/peer_netid.h"

#include <exception>

namespace vantrel {
namespace {

/// The remote peer is named as a leaf of the lowest level.
constexpr std::uint32_t remote_level = 4;

constexpr std::uint32_t refused = static_cast<std::uint32_t>(udt_result::server_sn_connect_failed);
constexpr std::uint32_t silent = static_cast<std::uint32_t>(udt_result::relay_server_silent);

bool tcp_is_forced() {
    return zrp2p::setting::get_int("ServerSnInfo", "forced_tcp", 0) == 1;
}

std::vector<overlay::netid> relay_servers_for(const net_address& peer) {
    ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing();
    if (!overlay) return {};
    overlay::netid local;
    overlay->GetLocalNetId(local);
    std::vector<overlay::netid> servers;
    overlay->GetRelaySnList(local.all_fields(), netid_of(peer).all_fields(), servers);
    // A record without an address names no server to connect to.
    std::erase_if(servers, [](const overlay::netid& server) { return server.ipport_size() == 0; });
    return servers;
}

tcp_relay_request relay_request(const net_address& peer) {
    return {local_peer_id(),
            peer.peer_id,
            field_id_to_text(peer.field_id),
            remote_level,
            peer.ipv4().network_order(),
            peer.tcp_port,
            peer.udp_port,
            0};
}

} // namespace

asyn_server_relay_socket::asyn_server_relay_socket(net_address peer, device_maker make_device)
    : peer_(std::move(peer)), make_device_(std::move(make_device)) {
    if (!make_device_) make_device_ = make_server_relay_device;
}

asyn_server_relay_socket::~asyn_server_relay_socket() {
    close();
}

void asyn_server_relay_socket::connect(asyn_io_operation& operation, std::string_view /*host*/, std::uint16_t /*port*/,
                                       std::uint32_t /*flag*/) {
    operation.set_type(operation_kind::connect);
    close();
    caller_connect_ = operation.request();

    std::vector<overlay::netid> servers = relay_servers_for(peer_);
    if (servers.empty()) return finish(refused);
    overlay::netid server = std::move(servers[platform::random_draw() % servers.size()]);

    // The answer's time runs from the connect to the one relay server.
    const server_sn_exchange::options settings{
        .use_udp = udp_enabled() && !tcp_is_forced(),
        .read_answer = true,
        .deadline = answer_time_limit,
        .later_failure_moves_on = true,
        .deadline_from = server_sn_exchange::deadline_start::connect,
        .clock = server_sn_exchange::deadline_clock::framework,
    };
    try {
        exchange_ = std::make_unique<server_sn_exchange>(as_exchange_owner(), settings, make_device_);
    } catch (const std::exception&) { // out of memory
        return finish(refused);
    }
    exchange_->start({std::move(server)}, relay_request(peer_)); // may complete the connect before it returns
}

void asyn_server_relay_socket::on_server_sn_connected(const overlay::netid& /*server*/) {}

void asyn_server_relay_socket::on_server_sn_answer(const_bytes payload) {
    // After the time-out the owner has its answer, and closes the socket.
    if (!caller_connect_) return;
    exchange_->cancel_deadline();
    tcp_relay_request_response answer;
    if (!decode_server_answer(payload, answer) || answer.result != 0) return finish(refused);
    relay_ = exchange_->release_device();
    finish(0);
}

void asyn_server_relay_socket::on_server_sns_failed() {
    finish(refused);
}

void asyn_server_relay_socket::on_server_sn_timed_out() {
    finish(silent);
}

void asyn_server_relay_socket::finish(std::uint32_t code) {
    complete_pending(caller_connect_, {.error = code});
}

void asyn_server_relay_socket::close() {
    caller_connect_ = {};
    exchange_.reset();
    if (relay_) relay_->close();
    relay_.reset();
}

const asyn_tcp_device* asyn_server_relay_socket::connection() const {
    if (relay_) return relay_.get();
    return exchange_ ? exchange_->device() : nullptr;
}

void asyn_server_relay_socket::recv(asyn_io_operation& operation) {
    if (relay_) relay_->recv(operation);
}

void asyn_server_relay_socket::recv_from(asyn_io_operation& operation) {
    if (relay_) relay_->recv_from(operation);
}

void asyn_server_relay_socket::send(asyn_io_operation& operation) {
    if (relay_) relay_->send(operation);
}

void asyn_server_relay_socket::send_to(asyn_io_operation& operation) {
    if (relay_) relay_->send(operation);
}

void asyn_server_relay_socket::set_option_b(std::int32_t value) {
    if (relay_) relay_->set_option_a(value);
}

void asyn_server_relay_socket::set_option_a(std::int32_t value) {
    if (relay_) relay_->set_option_a(value);
}

std::optional<ip_endpoint> asyn_server_relay_socket::get_local_address() const {
    const asyn_tcp_device* device = connection();
    return device ? device->get_local_address() : std::nullopt;
}

std::optional<ip_endpoint> asyn_server_relay_socket::get_remote_address() const {
    const asyn_tcp_device* device = connection();
    return device ? device->get_remote_address() : std::nullopt;
}

stream_transport asyn_server_relay_socket::transport_kind() const {
    const asyn_tcp_device* device = connection();
    return device ? device->transport_kind() : stream_transport::other;
}

} // namespace vantrel
