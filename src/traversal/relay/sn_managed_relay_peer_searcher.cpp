#include "traversal/relay/sn_managed_relay_peer_searcher.h"

#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/direct/result_code.h"
#include "traversal/wire/relay_commands.h"

#include <algorithm>
#include <mutex>

namespace vantrel {
namespace {

net_address relayer_address(const relayer_info& relayer) {
    net_address address;
    address.peer_id = relayer.peer_id;
    address.ip = ip_to_string(ip_address::from_network_order(relayer.ip));
    address.udp_port = relayer.udp_port;
    return address;
}

} // namespace

sn_managed_relay_peer_searcher::sn_managed_relay_peer_searcher(net_address target,
                                                               relay_peer_search_result_handler& handler)
    : handler_(handler), sequence_(transfer_layer_registry::next_sequence()), target_(std::move(target)) {}

sn_managed_relay_peer_searcher::~sn_managed_relay_peer_searcher() {
    stop();
}

sn_managed_relay_peer_searcher::state sn_managed_relay_peer_searcher::current_state() const {
    const auto held = hold_transfer_layer_lock();
    return state_;
}

void sn_managed_relay_peer_searcher::start() {
    const auto held = hold_transfer_layer_lock();
    if (state_ == state::looking_up || state_ == state::querying) return;
    state_ = state::looking_up;
    sns_.clear();
    getter_ = std::make_unique<peer_sn_getter>(this);
    // The getter may report, and the owner stop us, before it returns.
    getter_->start(target_);
}

void sn_managed_relay_peer_searcher::stop() {
    const auto held = hold_transfer_layer_lock();
    getter_.reset();
    answer_route_.withdraw();
    udt_timer::kill_timers(*this);
    state_ = state::idle;
}

void sn_managed_relay_peer_searcher::on_sn_list(const std::vector<net_address>& sns) {
    const auto held = hold_transfer_layer_lock();
    if (state_ != state::looking_up) return;
    sns_ = sns;
    state_ = state::querying;
    answer_route_.file(sequence_, *this);
    send_round();
}

void sn_managed_relay_peer_searcher::on_sn_failed(std::uint32_t code) {
    const auto held = hold_transfer_layer_lock();
    if (state_ != state::looking_up) return;
    state_ = state::lookup_failed;
    handler_.on_search_failed(code, *this);
}

// The rounds go on after an empty list too: the timer is armed whatever was sent.
void sn_managed_relay_peer_searcher::send_round() {
    const udt_relayer_query query(sequence_, target_.peer_id, local_peer_id());
    for (const net_address& sn : sns_) send_plain_extra_cmd(query, {sn.ipv4(), sn.udp_port});
    udt_timer::set_timer(round_interval, *this, timer_id::relay_peer_search);
}

void sn_managed_relay_peer_searcher::on_timer(timer_id id) {
    const auto held = hold_transfer_layer_lock();
    if (id != timer_id::relay_peer_search) return;
    if (++rounds_ < round_limit) return send_round();
    answer_route_.withdraw();
    // The owner may stop us in either report, and delete us once the second has returned.
    relay_peer_search_result_handler& handler = handler_;
    const std::vector<net_address> sns = sns_;
    handler.on_relay_peers(sns, *this);
    handler.on_search_failed(static_cast<std::uint32_t>(udt_result::relay_search_failed), *this);
}

// Anyone else could steer the stream through relayers of its choosing.
bool sn_managed_relay_peer_searcher::is_queried_sn(ip_endpoint sender) const {
    return std::ranges::any_of(
        sns_, [sender](const net_address& sn) { return sn.ipv4() == sender.ip && sn.udp_port == sender.port; });
}

void sn_managed_relay_peer_searcher::handle(ip_endpoint sender, const udt_relayer_query_response& answer) {
    const auto held = hold_transfer_layer_lock();
    if (state_ != state::querying || !is_queried_sn(sender)) return;
    answer_route_.withdraw();
    if (answer.relayers.empty()) return;
    state_ = state::answered;
    std::vector<net_address> relayers;
    relayers.reserve(answer.relayers.size());
    std::ranges::transform(answer.relayers, std::back_inserter(relayers), relayer_address);
    handler_.on_relay_peers(relayers, *this);
}

} // namespace vantrel
