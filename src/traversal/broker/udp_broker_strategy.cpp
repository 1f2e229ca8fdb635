#include "traversal/broker/udp_broker_strategy.h"

#include "platform/random.h"
#include "transfer/runtime/local_address.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udp_socket.h"
#include "traversal/direct/result_code.h"

#include <atomic>
#include <mutex>

namespace vantrel {
namespace {

std::uint32_t code(udt_result result) {
    return static_cast<std::uint32_t>(result);
}

/// The first strategy of the process draws its id; each later one takes the next.
std::uint32_t next_session_id() {
    static std::atomic<std::uint32_t> last{platform::random_draw()};
    return last.fetch_add(1) + 1;
}

} // namespace

udp_broker_strategy::udp_broker_strategy(net_address remote_peer, std::uint8_t mode_flag,
                                         server_sn_exchange::device_maker make_device)
    : remote_peer_(std::move(remote_peer)),
      server_sn_mode_(mode_flag != 0),
      session_id_(next_session_id()),
      make_device_(std::move(make_device)) {}

udp_broker_strategy::~udp_broker_strategy() {
    const auto held = hold_transfer_layer_lock();
    if (state_ != state::idle) stop();
    exchange_.reset(); // also while it connects, in state 0: its deadline must not find a strategy half gone
    udt_timer::kill_timers(*this);
}

// The hello may be under way before the lookup ends, so its handler is filed first.
void udp_broker_strategy::start() {
    const auto held = hold_transfer_layer_lock();
    hello_route_.file(session_id_, *this);
    if (server_sn_mode_) return ask_server_sns();
    repeats_ = 0;
    if (getter_) defer_delete(std::move(getter_));
    state_ = state::looking_up;
    getter_ = std::make_unique<peer_sn_getter>(this);
    getter_->start(remote_peer_); // may answer, and so end this strategy, before it returns
}

// The getter may be what called us: it goes once the callbacks have returned.
void udp_broker_strategy::stop() {
    const auto held = hold_transfer_layer_lock();
    exchange_.reset();
    hello_route_.withdraw();
    udt_timer::kill_timers(*this);
    defer_delete(std::move(getter_));
    state_ = state::idle;
}

// The state stays 0 until a server SN has the request.
void udp_broker_strategy::ask_server_sns() {
    std::vector<overlay::netid> servers = server_sns_serving(remote_peer_);
    if (servers.empty()) return report_unreachable(code(udt_result::no_server_sn));
    server_sn_exchange_owner& owner = *this;
    exchange_ = std::make_unique<server_sn_exchange>(owner,
                                                     server_sn_exchange::options{
                                                         .use_udp = udp_enabled(),
                                                         .read_answer = false,
                                                         .deadline = server_sn_time_limit,
                                                         .later_failure_moves_on = true,
                                                     },
                                                     make_device_);
    exchange_->start(std::move(servers), request()); // may report, and so end this strategy, before it returns
}

void udp_broker_strategy::on_server_sn_connected(const overlay::netid& /*server*/) {
    const auto held = hold_transfer_layer_lock();
    if (state_ == state::idle) state_ = state::requested;
}

void udp_broker_strategy::on_server_sns_failed() {
    const auto held = hold_transfer_layer_lock();
    report_unreachable(code(udt_result::server_sn_unreachable));
}

void udp_broker_strategy::on_server_sn_timed_out() {
    const auto held = hold_transfer_layer_lock();
    report_unreachable(code(udt_result::server_sns_exhausted));
}

void udp_broker_strategy::cancel_timers() {
    udt_timer::kill_timers(*this);
    if (exchange_) exchange_->cancel_deadline();
}

void udp_broker_strategy::on_sn_list(const std::vector<net_address>& sns) {
    if (state_ != state::looking_up) return;
    sns_ = sns;
    state_ = state::requested;
    send_requests();
    udt_timer::set_timer(request_interval, *this, timer_id::broker_request_retry);
}

void udp_broker_strategy::on_sn_failed(std::uint32_t code) {
    if (state_ != state::looking_up) return;
    fail(code);
}

// Where the hello came from is where the owner's connection must go: the remote peer's NAT maps it there.
void udp_broker_strategy::handle(ip_endpoint sender, const udp_broker_hello& /*hello*/) {
    if (state_ != state::requested) return;
    state_ = state::reachable;
    hello_route_.withdraw();
    cancel_timers();
    const std::string peer_id = remote_peer_.peer_id; // outlives the strategy, should the owner delete it in the report
    report_reachable(sender, peer_id);
}

void udp_broker_strategy::on_timer(timer_id id) {
    if (id != timer_id::broker_request_retry || state_ != state::requested) return;
    if (++repeats_ > request_repeats) return fail(code(udt_result::broker_no_hello));
    send_requests();
    udt_timer::set_timer(request_interval, *this, timer_id::broker_request_retry);
}

// Every SN gets the request: any of them may be the one that still knows the peer.
void udp_broker_strategy::send_requests() const {
    const udp_broker_request asking = request();
    for (const net_address& sn : sns_) send_plain_extra_cmd(asking, {sn.ipv4(), sn.udp_port});
}

udp_broker_request udp_broker_strategy::request() const {
    return {session_id_, remote_peer_.peer_id, local_peer_id(), local_ip_address().network_order(),
            udp_socket::local_port()};
}

void udp_broker_strategy::fail(std::uint32_t code) {
    state_ = state::failed;
    hello_route_.withdraw();
    cancel_timers();
    report_unreachable(code);
}

} // namespace vantrel
