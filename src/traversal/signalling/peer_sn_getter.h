// Finds, once, the SNs to which a peer is attached, so that requests for it can be sent there.
#pragma once

#include "foundation/async/asyn_message_handler.h"
#include "foundation/async/timeout_handler.h"
#include "overlay/lookup/get_sn_obj.h"
#include "transfer/wire/net_address.h"

#include <cstdint>
#include <set>
#include <vector>

namespace vantrel {

/// Hears at most once per start: the list, or the failure. Called with the transfer-layer lock held.
class peer_sn_getter_event_handler {
public:
    /// Each entry has the SN's peer id, level, IP text and UDP port.
    virtual void on_sn_list(const std::vector<net_address>& sns) = 0;
    /// 21370001 when the overlay's answer held no usable SN, 21370002 when no answer came.
    virtual void on_sn_failed(std::uint32_t code) = 0;

protected:
    ~peer_sn_getter_event_handler() = default;
};

/// Asks the overlay for a peer's SNs, on the framework's thread, and asks again at each time-out while the overlay
/// refuses, up to P2P_GET_PEER_SN_MAX_TIMES time-outs of P2P_GET_PEER_SN_TIMEOUT each. Its owner may start it and
/// delete it on any thread, holding the transfer-layer lock, under which all its callbacks run too; to look up again,
/// the owner makes a new one.
class peer_sn_getter final : timeout_handler, asyn_message_handler {
public:
    enum class state : std::uint32_t { idle = 0, querying = 1, refused = 2, reported = 3 };

    explicit peer_sn_getter(peer_sn_getter_event_handler* handler);
    ~peer_sn_getter() override;

    /// Only when idle. May report before it returns, when the cache knows the peer.
    void start(const net_address& peer);

    state current_state() const { return state_; }
    std::uint32_t request_id() const { return request_id_; }

    /// The overlay's answer, as the getter reads it: the first address of each SN, without the root's own id.
    static std::vector<net_address> sn_list_of(const std::set<overlay::netid>& sns);

private:
    class answer_relay;

    void on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    void on_timeout(std::uint32_t timer_id) override;

    void query_overlay();
    void on_get_sn_result(const std::set<overlay::netid>& sns);
    /// Ends the lookup and tells the owner, which may delete the getter: touch nothing after.
    void report_list(const std::vector<net_address>& sns);
    void report_failure(std::uint32_t code);

    peer_sn_getter_event_handler* handler_;
    state state_ = state::idle;
    std::uint32_t timeouts_ = 0;
    net_address peer_;
    const std::uint32_t request_id_;
    /// What the overlay calls back; it outlives the getter until the overlay can no longer call it.
    answer_relay* relay_ = nullptr;
    /// Set while the getter is inside the overlay's call, which may answer, and so delete the getter, before it
    /// returns.
    bool* destroyed_ = nullptr;
};

} // namespace vantrel
