#include "transfer/udt/asyn_udt_socket_device.h"

#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/udt/asyn_udt_imp.h"
#include "traversal/direct/result_code.h"
#include "vantrel/connection.h"

#include <mutex>

namespace vantrel {
namespace {

constexpr std::uint32_t handshake_failed = static_cast<std::uint32_t>(udt_result::handshake_failed);

} // namespace

asyn_udt_socket_device::asyn_udt_socket_device(std::unique_ptr<udp_make_peer_reachable_strategy> strategy,
                                               cipher_type scrambler)
    : strategy_(std::move(strategy)), scrambler_(scrambler) {
    if (strategy_) strategy_->set_event_handler(this);
}

asyn_udt_socket_device::~asyn_udt_socket_device() {
    const std::scoped_lock held(transfer_layer_lock());
    close();
}

void asyn_udt_socket_device::connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port,
                                     std::uint32_t /*flag*/) {
    const std::scoped_lock held(transfer_layer_lock());
    if (!take_connect(operation, engine_ || closed_, {string_to_ip(host), port})) return;
    // No datagram goes to the broadcast address that stands for a text that is no address.
    if (peer_endpoint().ip == invalid_ip || !strategy_) return on_unreachable(handshake_failed);
    strategy_->set_target(peer_endpoint());
    strategy_->start();
}

void asyn_udt_socket_device::start_passive(ip_endpoint peer) {
    const std::scoped_lock held(transfer_layer_lock());
    if (closed_ || !strategy_) return;
    set_peer(peer);
    strategy_->set_target(peer);
    strategy_->start();
}

// Strategy and engine may be what called us, so they are deleted once the callbacks have returned.
void asyn_udt_socket_device::close() {
    const std::scoped_lock held(transfer_layer_lock());
    if (std::exchange(closed_, true)) return;
    abort_operations();
    if (strategy_) {
        strategy_->set_event_handler(nullptr);
        strategy_->stop();
        defer_delete(std::move(strategy_));
    }
    close_engine(engine_);
}

asyn_udt_imp* asyn_udt_socket_device::make_engine() {
    if (closed_ || engine_) return nullptr;
    engine_ = std::make_unique<asyn_udt_imp>(scrambler_);
    engine_->set_event_handler(this);
    operations().set_stream(engine_.get());
    return engine_.get();
}

void asyn_udt_socket_device::on_passive_reachable(ip_endpoint peer, const connect_request& request) {
    const auto* syn = std::get_if<udt_cmd_syn>(&request);
    if (!syn) return on_unreachable(handshake_failed);
    set_peer(peer);
    if (asyn_udt_imp* engine = make_engine()) engine->accept(peer, *syn);
    settle_strategy();
}

void asyn_udt_socket_device::on_reachable(ip_endpoint peer, seq32 initial_sequence, std::uint32_t receive_window,
                                          const connection_key& key) {
    set_peer(peer);
    if (asyn_udt_imp* engine = make_engine()) engine->connect_with_key(peer, initial_sequence, receive_window, key);
    settle_strategy();
}

void asyn_udt_socket_device::on_reachable(ip_endpoint peer, const std::string& peer_id) {
    set_peer(peer);
    if (asyn_udt_imp* engine = make_engine()) engine->connect(peer, peer_id, 0);
    settle_strategy();
}

void asyn_udt_socket_device::on_reachable(const std::string& peer_id) {
    if (asyn_udt_imp* engine = make_engine()) engine->connect(peer_endpoint(), peer_id, 0);
    settle_strategy();
}

void asyn_udt_socket_device::on_unreachable(std::uint32_t code) {
    if (closed_ || engine_) return;
    settle_strategy();
    on_connect(code, no_rto);
}

// The first report counts: the strategy has done its work.
void asyn_udt_socket_device::settle_strategy() {
    if (strategy_) strategy_->stop();
}

} // namespace vantrel
