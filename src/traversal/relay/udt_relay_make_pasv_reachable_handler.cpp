#include "traversal/relay/udt_relay_make_pasv_reachable_handler.h"

#include "transfer/runtime/local_node.h"
#include "traversal/broker/udp_broker_strategy.h"
#include "traversal/direct/result_code.h"
#include "traversal/punch/udp_punch_hole_strategy.h"
#include "traversal/relay/overlay_nodes.h"
#include "traversal/relay/udt_relayer.h"

namespace vantrel {

udt_relay_make_pasv_reachable_handler::udt_relay_make_pasv_reachable_handler(
    udt_relayer& relayer, net_address target, std::uint32_t requestor_ip, std::uint32_t target_ip,
    std::uint16_t requestor_port, std::uint16_t target_port, std::uint16_t requestor_dummy_port)
    : target_(std::move(target)),
      requestor_ip_(requestor_ip),
      target_ip_(target_ip),
      requestor_port_(requestor_port),
      target_port_(target_port),
      requestor_dummy_port_(requestor_dummy_port),
      relayer_(&relayer) {}

udt_relay_make_pasv_reachable_handler::~udt_relay_make_pasv_reachable_handler() {
    stop();
}

void udt_relay_make_pasv_reachable_handler::start() {
    strategy_ = make_strategy();
    strategy_->set_event_handler(this);
    strategy_->start();
}

void udt_relay_make_pasv_reachable_handler::stop() {
    relayer_ = nullptr;
    if (strategy_) {
        strategy_->set_event_handler(nullptr);
        strategy_->stop();
    }
}

std::unique_ptr<udp_make_peer_reachable_strategy> udt_relay_make_pasv_reachable_handler::make_strategy() {
    if (!target_.behind_nat) return std::make_unique<udp_direct_connect_strategy>(target_.peer_id);
    if (const auto node = find_overlay_node_address(target_.peer_id)) {
        target_ip_ = node->ip.network_order();
        target_port_ = node->port;
        return std::make_unique<udp_direct_connect_strategy>(target_.peer_id);
    }
    if (network_type() != network_kind::public_address)
        return std::make_unique<udp_punch_hole_strategy>(target_, std::uint8_t{0});
    return std::make_unique<udp_broker_strategy>(target_, std::uint8_t{0});
}

void udt_relay_make_pasv_reachable_handler::on_passive_reachable(ip_endpoint peer, const connect_request& /*request*/) {
    report_at(peer);
}

void udt_relay_make_pasv_reachable_handler::on_reachable(ip_endpoint peer, seq32 /*initial_sequence*/,
                                                         std::uint32_t /*receive_window*/,
                                                         const connection_key& /*key*/) {
    report_at(peer);
}

void udt_relay_make_pasv_reachable_handler::on_reachable(ip_endpoint peer, const std::string& /*peer_id*/) {
    report_at(peer);
}

void udt_relay_make_pasv_reachable_handler::on_reachable(const std::string& /*peer_id*/) {
    report(0);
}

void udt_relay_make_pasv_reachable_handler::on_unreachable(std::uint32_t /*code*/) {
    report(static_cast<std::uint32_t>(udt_result::relay_target_unreachable));
}

void udt_relay_make_pasv_reachable_handler::report_at(ip_endpoint peer) {
    target_ip_ = peer.ip.network_order();
    target_port_ = peer.port;
    report(0);
}

void udt_relay_make_pasv_reachable_handler::report(std::uint32_t result) {
    if (!relayer_) return;
    relayer_->on_target_result(result, *this, requestor_ip_, target_ip_, requestor_port_, target_port_,
                               requestor_dummy_port_);
}

} // namespace vantrel
