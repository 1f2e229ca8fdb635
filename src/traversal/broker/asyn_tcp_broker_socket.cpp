#include "traversal/broker/asyn_tcp_broker_socket.h"

#include "transfer/runtime/local_address.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/direct/result_code.h"
#include "traversal/signalling/peer_sn_cache.h"
#include "traversal/wire/traversal_commands.h"
#include "vantrel/connection.h"

#include <mutex>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

/// How long the peer has to connect back once the requests are out: less when the SNs came from the cache, whose
/// list is fresh, than after a lookup that has taken its own time.
constexpr std::chrono::milliseconds patience_after_cache_hit = 30000ms;
constexpr std::chrono::milliseconds patience_after_lookup = 60000ms;

constexpr io_result aborted = io_result::failure(result_code::aborted);

} // namespace

asyn_tcp_broker_socket::asyn_tcp_broker_socket(net_address peer, std::uint8_t mode, std::uint16_t listening_port,
                                               server_sn_exchange::device_maker make_device)
    : timeout_handler(&transfer_layer_lock()),
      peer_(std::move(peer)),
      mode_(mode),
      listening_port_(listening_port),
      make_device_(std::move(make_device)) {}

asyn_tcp_broker_socket::~asyn_tcp_broker_socket() {
    close();
}

asyn_tcp_broker_socket::stage asyn_tcp_broker_socket::current_stage() const {
    const std::scoped_lock held(transfer_layer_lock());
    return stage_;
}

void asyn_tcp_broker_socket::connect(asyn_io_operation& operation, std::string_view /*host*/, std::uint16_t /*port*/,
                                     std::uint32_t /*flag*/) {
    const std::scoped_lock held(transfer_layer_lock());
    operation.set_type(operation_kind::connect);
    if (stage_ != stage::idle) return operation.complete(aborted);
    caller_connect_ = operation.request();
    sequence_ = transfer_layer_registry::next_sequence();

    if (mode_ != 0) return ask_server_sns();

    std::vector<net_address> cached;
    std::uint32_t value = 0;
    if (peer_sn_cache::instance().lookup(peer_.peer_id, cached, value))
        return await_reverse_connection(cached, patience_after_cache_hit);
    stage_ = stage::looking_up;
    getter_ = std::make_unique<peer_sn_getter>(this);
    getter_->start(peer_);
}

// The getter reports with the transfer-layer lock held; it is deleted only once it has returned.
void asyn_tcp_broker_socket::on_sn_list(const std::vector<net_address>& sns) {
    const std::scoped_lock held(transfer_layer_lock());
    if (stage_ != stage::looking_up) return;
    defer_delete(std::move(getter_));
    await_reverse_connection(sns, patience_after_lookup);
}

void asyn_tcp_broker_socket::on_sn_failed(std::uint32_t code) {
    const std::scoped_lock held(transfer_layer_lock());
    if (stage_ == stage::looking_up) finish(stage::failed, {.error = code});
}

void asyn_tcp_broker_socket::await_reverse_connection(const std::vector<net_address>& sns,
                                                      std::chrono::milliseconds patience) {
    sns_ = sns;
    file_in_table();
    stage_ = stage::waiting;
    set_timer(patience, static_cast<std::uint32_t>(timer_id::reverse_connection));
    send_requests();
}

// A sequence still held by an older socket, after the counter has come round, is passed over.
void asyn_tcp_broker_socket::file_in_table() {
    while (!table_entry_.file(sequence_, *this)) sequence_ = transfer_layer_registry::next_sequence();
}

tcp_broker_request asyn_tcp_broker_socket::request() const {
    return {sequence_, peer_.peer_id, local_peer_id(), local_ip_address().network_order(), listening_port_};
}

// Once to each SN: one that arrives is enough, and the peer ignores the copies.
void asyn_tcp_broker_socket::send_requests() const {
    const tcp_broker_request asking = request();
    for (const net_address& sn : sns_) send_plain_extra_cmd(asking, {sn.ipv4(), sn.udp_port});
}

// The request carries the sequence, so the socket takes its place in the table before any request goes out; the
// time-out runs from the connection that carries it. Once connected, a failed send is not retried elsewhere.
void asyn_tcp_broker_socket::ask_server_sns() {
    std::vector<overlay::netid> servers = server_sns_serving(peer_);
    if (servers.empty()) return finish(stage::failed, io_result::failure(udt_result::no_server_sn));
    file_in_table();
    stage_ = stage::asking_server_sns;
    server_sn_exchange_owner& owner = *this;
    exchange_ = std::make_unique<server_sn_exchange>(owner,
                                                     server_sn_exchange::options{
                                                         .use_udp = udp_enabled(),
                                                         .read_answer = false,
                                                         .deadline = std::nullopt,
                                                         .later_failure_moves_on = false,
                                                     },
                                                     make_device_);
    exchange_->start(std::move(servers), request()); // may complete the connect before it returns
}

void asyn_tcp_broker_socket::on_server_sn_connected(const overlay::netid& /*server*/) {
    const std::scoped_lock held(transfer_layer_lock());
    if (stage_ != stage::asking_server_sns) return;
    stage_ = stage::waiting;
    set_timer(patience_after_lookup, static_cast<std::uint32_t>(timer_id::reverse_connection));
}

void asyn_tcp_broker_socket::on_server_sns_failed() {
    const std::scoped_lock held(transfer_layer_lock());
    if (stage_ == stage::asking_server_sns)
        finish(stage::failed, io_result::failure(udt_result::server_sn_connect_failed));
}

void asyn_tcp_broker_socket::on_timeout(std::uint32_t id) {
    if (id == static_cast<std::uint32_t>(timer_id::reverse_connection) && stage_ == stage::waiting)
        finish(stage::failed, io_result::failure(udt_result::tcp_broker_no_callback));
}

void asyn_tcp_broker_socket::on_reverse_connected(std::unique_ptr<asyn_tcp_device> device) {
    const std::scoped_lock held(transfer_layer_lock());
    if (stage_ != stage::waiting || !device) {
        if (device) device->close();
        return;
    }
    inner_ = std::move(device);
    finish(stage::connected, {});
}

void asyn_tcp_broker_socket::finish(stage reached, io_result result) {
    stop_waiting();
    stage_ = reached;
    complete_pending(caller_connect_, result);
}

// The exchange may be what called: it touches nothing once it has.
void asyn_tcp_broker_socket::stop_waiting() {
    exchange_.reset();
    table_entry_.withdraw();
    kill_timer(static_cast<std::uint32_t>(timer_id::reverse_connection));
    defer_delete(std::move(getter_));
}

void asyn_tcp_broker_socket::close() {
    const std::scoped_lock held(transfer_layer_lock());
    if (stage_ == stage::closed) return;
    stop_waiting();
    stage_ = stage::closed;
    complete_pending(caller_connect_, aborted);
    if (inner_) inner_->close();
}

void asyn_tcp_broker_socket::recv(asyn_io_operation& operation) {
    if (inner_) inner_->recv(operation);
}

void asyn_tcp_broker_socket::send(asyn_io_operation& operation) {
    if (inner_) inner_->send(operation);
}

void asyn_tcp_broker_socket::set_option_b(std::int32_t value) {
    if (inner_) inner_->set_option_b(value);
}

void asyn_tcp_broker_socket::set_option_a(std::int32_t value) {
    if (inner_) inner_->set_option_a(value);
}

std::optional<ip_endpoint> asyn_tcp_broker_socket::get_local_address() const {
    return inner_ ? inner_->get_local_address() : std::nullopt;
}

std::optional<ip_endpoint> asyn_tcp_broker_socket::get_remote_address() const {
    return inner_ ? inner_->get_remote_address() : std::nullopt;
}

} // namespace vantrel
