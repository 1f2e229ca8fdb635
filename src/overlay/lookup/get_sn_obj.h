// Finds the SNs of a netid: asks candidate SNs one after another over session sockets and follows their answers,
// until it has a list, every candidate failed, or its time ran out.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/timeout_handler.h"
#include "overlay/common/delete_obj_manager.h"
#include "overlay/session/p2p_network_socket.h"
#include "overlay/wire/netid.h"
#include "overlay/wire/overlay_commands.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vantrel {

/// Hears the result of an SN lookup, exactly once; an empty set is a failure.
class IGetSnCallBack {
public:
    virtual void OnGetSn(const std::set<overlay::netid>& sns) = 0;

protected:
    ~IGetSnCallBack() = default;
};

/// Made with `new`: its constructor hands it to `DeleteObjManager`, which owns it from then on and deletes it after its
/// result. Framework thread only. Deleted before its result, it reports nothing.
class GetSnObj final : public managed_lookup, asyn_io_handler, timeout_handler, syn_io_handler {
public:
    explicit GetSnObj(IGetSnCallBack* callback);
    ~GetSnObj() override;

    void set_netid(const overlay::netid& id) { netid_ = id; }
    void set_candidates(std::vector<overlay::ipport> candidates) { candidates_ = std::move(candidates); }
    void set_spare(std::vector<overlay::ipport> spare) { spare_ = std::move(spare); }
    /// 0, the default, for a node's own lookup.
    void set_request_id(std::uint32_t id) { request_id_ = id; }

    void Start();
    std::uint32_t request_id() const override { return request_id_; }
    bool done() const { return done_; }

private:
    enum class timer_id : std::uint32_t { give_up = 0 };
    void on_complete(asyn_io_operation& operation) override;
    void on_timeout(std::uint32_t fired) override;
    void on_failed(P2pNetworkSocket& socket) override;
    void on_sent(P2pNetworkSocket& socket) override;
    void on_connected(P2pNetworkSocket& socket) override;

    void TryNext();
    /// Connects to the candidate with fresh operations, so that nothing of an earlier attempt completes into this one.
    bool dial(const overlay::ipport& address);
    void on_received(const_bytes bytes);
    void on_answer(const overlay::commandgetsnresp& answer);
    /// The current SN is of no use: it is asked no more, under its netid where known, else by its address.
    void attempt_failed();
    void fail(std::string_view reason);
    /// Done: deletion is queued, then the callback hears of `sns`, and nothing is touched after.
    void deliver(const std::set<overlay::netid>& sns);

    std::unique_ptr<P2pNetworkSocket> socket_;
    overlay::ipport current_; ///< the address that `socket_` dialled
    overlay::netid netid_;
    std::set<overlay::netid> unusable_;
    std::vector<overlay::ipport> candidates_;
    std::map<overlay::ipport, overlay::netid> addresses_;
    std::vector<overlay::ipport> spare_;
    IGetSnCallBack* callback_;
    asyn_io_operation* connect_op_ = nullptr;
    asyn_io_operation* receive_op_ = nullptr;
    asyn_io_operation* send_op_ = nullptr;
    bool done_ = false;
    std::uint32_t tries_ = 0;
    std::uint32_t max_tries_ = 0;
    std::uint32_t request_id_ = 0;
    std::uint32_t start_time_ = 0;
};

} // namespace vantrel
