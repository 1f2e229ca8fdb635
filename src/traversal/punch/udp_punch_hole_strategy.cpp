#include "traversal/punch/udp_punch_hole_strategy.h"

#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/wire/traversal_commands.h"

#include <algorithm>
#include <mutex>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds hello_interval = 3000ms;
/// Hellos after the first; the attempt fails at the next expiry.
constexpr std::uint32_t max_hello_repeats = 5;

} // namespace

udp_punch_hole_strategy::udp_punch_hole_strategy(net_address remote, std::uint8_t server_sn_mode,
                                                 server_sn_exchange::device_maker make_device)
    : sequence_(transfer_layer_registry::next_sequence()),
      remote_(std::move(remote)),
      server_sn_mode_(server_sn_mode),
      make_device_(std::move(make_device)) {}

udp_punch_hole_strategy::~udp_punch_hole_strategy() {
    const auto held = hold_transfer_layer_lock();
    exchange_.reset(); // its deadline must not find a strategy half gone
    udt_timer::kill_timers(*this);
}

udp_punch_hole_strategy::state udp_punch_hole_strategy::current_state() const {
    const auto held = hold_transfer_layer_lock();
    return state_;
}

void udp_punch_hole_strategy::start() {
    const auto held = hold_transfer_layer_lock();
    if (state_ != state::idle) return;
    if (server_sn_mode_ != 0) return ask_server_sns();
    state_ = state::looking_up;
    getter_ = std::make_unique<peer_sn_getter>(this);
    // The getter may report, and the owner delete both of us, before it returns.
    getter_->start(remote_);
}

void udp_punch_hole_strategy::stop() {
    const auto held = hold_transfer_layer_lock();
    exchange_.reset();
    getter_.reset();
    answer_route_.withdraw();
    hello_route_.withdraw();
    udt_timer::kill_timers(*this);
    state_ = state::idle;
}

void udp_punch_hole_strategy::ask_server_sns() {
    std::vector<overlay::netid> servers = server_sns_serving(remote_);
    if (servers.empty()) return report_unreachable(static_cast<std::uint32_t>(udt_result::no_server_sn));
    state_ = state::looking_up;
    server_sn_exchange_owner& owner = *this;
    exchange_ = std::make_unique<server_sn_exchange>(owner,
                                                     server_sn_exchange::options{
                                                         .use_udp = udp_enabled(),
                                                         .read_answer = true,
                                                         .deadline = server_sn_answer_limit,
                                                         .later_failure_moves_on = true,
                                                     },
                                                     make_device_);
    // May report, and so end this strategy, before it returns.
    exchange_->start(std::move(servers), udp_traversal_request(sequence_, remote_.peer_id, local_peer_id()));
}

void udp_punch_hole_strategy::on_server_sn_connected(const overlay::netid& /*server*/) {
    const auto held = hold_transfer_layer_lock();
    if (state_ == state::looking_up) state_ = state::requested;
}

// Any other message is dropped: the deadline decides.
void udp_punch_hole_strategy::on_server_sn_answer(const_bytes payload) {
    const auto held = hold_transfer_layer_lock();
    if (udp_traversal_request_response answer; decode_server_answer(payload, answer)) on_answer(answer);
}

void udp_punch_hole_strategy::on_server_sns_failed() {
    const auto held = hold_transfer_layer_lock();
    report_unreachable(static_cast<std::uint32_t>(udt_result::server_sns_exhausted));
}

void udp_punch_hole_strategy::on_server_sn_timed_out() {
    const auto held = hold_transfer_layer_lock();
    report_unreachable(static_cast<std::uint32_t>(udt_result::punch_sns_exhausted));
}

void udp_punch_hole_strategy::on_sn_list(const std::vector<net_address>& sns) {
    const auto held = hold_transfer_layer_lock();
    if (state_ != state::looking_up) return;
    sns_.clear();
    for (const net_address& sn : sns) sns_.push_back({sn, 0});
    answer_route_.file(sequence_, *this);
    state_ = state::requested;
    send_requests();
    udt_timer::set_timer(transfer_settings::current().request_to_sn_timer, *this, timer_id::sn_request_retry);
}

void udp_punch_hole_strategy::on_sn_failed(std::uint32_t code) {
    const auto held = hold_transfer_layer_lock();
    if (state_ != state::looking_up) return;
    state_ = state::failed;
    report_unreachable(code);
}

void udp_punch_hole_strategy::send_requests() {
    const std::int64_t max_retry = transfer_settings::current().request_to_sn_max_retry;
    const udp_traversal_request request(sequence_, remote_.peer_id, local_peer_id());
    for (sn_entry& sn : sns_) {
        if (sn.requests > max_retry) continue;
        ++sn.requests;
        send_plain_extra_cmd(request, {sn.address.ipv4(), sn.address.udp_port});
    }
}

// Only an SN that was asked answers: anyone else could hold the attempt off with refusals, or send the hellos astray.
bool udp_punch_hole_strategy::is_asked_sn(ip_endpoint sender) const {
    return std::ranges::any_of(sns_, [sender](const sn_entry& sn) {
        return sn.requests > 0 && sn.address.ipv4() == sender.ip && sn.address.udp_port == sender.port;
    });
}

bool udp_punch_hole_strategy::requests_spent() const {
    const std::int64_t max_retry = transfer_settings::current().request_to_sn_max_retry;
    return std::ranges::none_of(sns_, [max_retry](const sn_entry& sn) { return sn.requests <= max_retry; });
}

void udp_punch_hole_strategy::on_timer(timer_id id) {
    const auto held = hold_transfer_layer_lock();
    if (id == timer_id::sn_request_retry && state_ == state::requested) return on_request_timer();
    if (id == timer_id::connect_retry && state_ == state::greeting) return on_hello_timer();
}

void udp_punch_hole_strategy::on_request_timer() {
    if (requests_spent()) return fail(udt_result::punch_sns_exhausted);
    send_requests();
    udt_timer::set_timer(transfer_settings::current().request_to_sn_timer, *this, timer_id::sn_request_retry);
}

// A refusal from one SN leaves the others to answer while they have tries left.
void udp_punch_hole_strategy::handle(ip_endpoint sender, const udp_traversal_request_response& answer) {
    const auto held = hold_transfer_layer_lock();
    if (is_asked_sn(sender)) on_answer(answer);
}

// With the server SNs there is no other SN to wait for: a refusal ends the attempt.
void udp_punch_hole_strategy::on_answer(const udp_traversal_request_response& answer) {
    if (state_ != state::requested) return;
    cancel_timers();
    if (answer.result != udp_traversal_request_response::found) {
        if (requests_spent()) return fail(udt_result::punch_sns_exhausted);
        udt_timer::set_timer(transfer_settings::current().request_to_sn_timer, *this, timer_id::sn_request_retry);
        return;
    }
    answer_route_.withdraw();
    remote_public_ = {ip_address::from_network_order(answer.remote_ip), answer.remote_port};
    state_ = state::greeting;
    hellos_repeated_ = 0;
    hello_route_.file(sequence_, *this);
    send_hello();
    udt_timer::set_timer(hello_interval, *this, timer_id::connect_retry);
}

void udp_punch_hole_strategy::send_hello() const {
    send_plain_extra_cmd(udp_traversal_hello(sequence_, local_peer_id(), hello_side::requesting), remote_public_);
}

void udp_punch_hole_strategy::on_hello_timer() {
    if (++hellos_repeated_ > max_hello_repeats) return fail(udt_result::handshake_failed);
    send_hello();
    udt_timer::set_timer(hello_interval, *this, timer_id::connect_retry);
}

// The peer's NAT may have given its hello another port than the one the SN saw: the hello's address is the one that
// lets datagrams in. A hello that names another peer is not the one awaited.
void udp_punch_hole_strategy::handle(ip_endpoint sender, const udp_traversal_hello& hello) {
    const auto held = hold_transfer_layer_lock();
    if (state_ != state::greeting || hello.local_peer_id != remote_.peer_id) return;
    cancel_timers();
    hello_route_.withdraw();
    state_ = state::reachable;
    const std::string peer_id = remote_.peer_id; // outlives the strategy, should the owner delete it in the report
    report_reachable(sender, peer_id);
}

void udp_punch_hole_strategy::cancel_timers() {
    udt_timer::kill_timers(*this);
    if (exchange_) exchange_->cancel_deadline();
}

void udp_punch_hole_strategy::fail(udt_result code) {
    answer_route_.withdraw();
    hello_route_.withdraw();
    cancel_timers();
    state_ = state::failed;
    report_unreachable(static_cast<std::uint32_t>(code));
}

} // namespace vantrel
