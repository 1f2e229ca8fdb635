#include "traversal/signalling/peer_sn_getter.h"

#include "foundation/async/framework_holder.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_settings.h"
#include "traversal/direct/result_code.h"
#include "traversal/server/peer_netid.h"
#include "traversal/signalling/peer_sn_cache.h"

#include <atomic>
#include <mutex>
#include <tuple>

namespace vantrel {
namespace {

constexpr std::uint32_t lookup_timer = 4;
constexpr std::uint32_t start_message = 0;
/// The root's id as shipped: it stands in answers for the root itself, which no request may go to.
constexpr std::string_view root_peer_id = "0000000000000ssn";

std::uint32_t next_request_id() {
    static std::atomic<std::uint32_t> last{0};
    return last.fetch_add(1) + 1;
}

std::uint32_t code(udt_result result) {
    return static_cast<std::uint32_t>(result);
}

} // namespace

// The overlay holds this while a query is under way, and calls it at most once. The getter may be deleted meanwhile on
// any thread, and a cancel from another thread reaches the overlay only later; so the relay outlives the getter until
// the overlay can no longer call it, and forwards nothing once the getter is gone. It then deletes itself: at once on
// the framework's thread, at the end of the overlay's call when the getter went during it, or else once a message on
// the framework's thread has withdrawn the query.
class peer_sn_getter::answer_relay final : public IGetSnCallBack, asyn_message_handler {
public:
    explicit answer_relay(peer_sn_getter& getter) : getter_(&getter), request_id_(getter.request_id_) {}

    void OnGetSn(const std::set<overlay::netid>& sns) override {
        {
            const std::scoped_lock held(transfer_layer_lock());
            in_call_ = true;
            if (getter_) getter_->on_get_sn_result(sns);
            in_call_ = false;
            if (!retired_) return;
        }
        delete this;
    }

    /// With the transfer-layer lock held.
    void retire() {
        getter_ = nullptr;
        retired_ = true;
        if (in_call_) return;
        if (asyn_framework_in_own_thread()) return withdraw();
        // Should the post fail, the overlay may still hold it: it is then left to the end of the process.
        std::ignore = post_message(retire_message);
    }

private:
    static constexpr std::uint32_t retire_message = 0;

    void on_message(std::uint32_t /*id*/, std::uintptr_t /*param1*/, std::uintptr_t /*param2*/) override { withdraw(); }

    void withdraw() {
        if (ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing()) overlay->CancelGetPeerSn(request_id_);
        delete this;
    }

    peer_sn_getter* getter_; ///< these three guarded by the transfer-layer lock
    bool in_call_ = false;
    bool retired_ = false;
    const std::uint32_t request_id_;
};

peer_sn_getter::peer_sn_getter(peer_sn_getter_event_handler* handler)
    : timeout_handler(&transfer_layer_lock()),
      asyn_message_handler(&transfer_layer_lock()),
      handler_(handler),
      request_id_(next_request_id()) {}

// Under the lock, so that no message or timer of the framework's thread reaches the getter while it is half gone.
peer_sn_getter::~peer_sn_getter() {
    const std::scoped_lock held(transfer_layer_lock());
    detach_messages();
    kill_all_timers();
    if (destroyed_) *destroyed_ = true;
    if (relay_) relay_->retire();
}

void peer_sn_getter::start(const net_address& peer) {
    const std::scoped_lock held(transfer_layer_lock());
    if (state_ != state::idle) return;
    peer_ = peer;
    std::vector<net_address> cached;
    std::uint32_t value = 0;
    if (peer_sn_cache::instance().lookup(peer_.peer_id, cached, value)) {
        if (handler_) handler_->on_sn_list(cached);
        return;
    }
    if (asyn_framework_in_own_thread()) return query_overlay();
    // Asked once: a second start finds the query under way.
    state_ = state::querying;
    if (!post_message(start_message)) report_failure(code(udt_result::sn_lookup_timed_out));
}

void peer_sn_getter::on_message(std::uint32_t /*id*/, std::uintptr_t /*param1*/, std::uintptr_t /*param2*/) {
    query_overlay();
}

void peer_sn_getter::query_overlay() {
    set_timer(transfer_settings::current().get_peer_sn_timeout, lookup_timer);
    state_ = state::querying;
    ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing();
    if (!overlay) {
        state_ = state::refused;
        return;
    }
    relay_ = new answer_relay(*this);

    bool destroyed = false;
    destroyed_ = &destroyed;
    const int refused = overlay->GetPeerSn(netid_of(peer_), relay_, request_id_);
    if (destroyed) return;
    destroyed_ = nullptr;
    if (refused == 0) return;
    // The overlay keeps nothing of a query that it refused.
    delete std::exchange(relay_, nullptr);
    if (state_ == state::querying) state_ = state::refused;
}

void peer_sn_getter::on_timeout(std::uint32_t timer_id) {
    if (timer_id != lookup_timer || state_ == state::reported) return;
    if (++timeouts_ >= static_cast<std::uint32_t>(transfer_settings::current().get_peer_sn_max_times))
        return report_failure(code(udt_result::sn_lookup_timed_out));
    if (state_ == state::refused) return query_overlay();
    set_timer(transfer_settings::current().get_peer_sn_timeout, lookup_timer);
}

void peer_sn_getter::on_get_sn_result(const std::set<overlay::netid>& sns) {
    if (state_ != state::querying) return;
    const std::vector<net_address> list = sn_list_of(sns);
    if (list.empty()) return report_failure(code(udt_result::no_usable_sn));
    report_list(list);
}

std::vector<net_address> peer_sn_getter::sn_list_of(const std::set<overlay::netid>& sns) {
    std::vector<net_address> list;
    for (const overlay::netid& sn : sns) {
        if (sn.peerid == root_peer_id || sn.ipport_size() == 0) continue;
        net_address& entry = list.emplace_back();
        entry.peer_id = sn.peerid;
        entry.level = sn.level;
        entry.ip = ip_to_string(ip_address::from_network_order(sn.ipport(0).ip));
        entry.udp_port = sn.ipport(0).port;
    }
    return list;
}

void peer_sn_getter::report_list(const std::vector<net_address>& sns) {
    state_ = state::reported;
    kill_timer(lookup_timer);
    if (handler_) handler_->on_sn_list(sns);
}

void peer_sn_getter::report_failure(std::uint32_t code) {
    state_ = state::reported;
    kill_timer(lookup_timer);
    if (handler_) handler_->on_sn_failed(code);
}

} // namespace vantrel
