// The relayed SN lookup: an SN that cannot answer a lookup from its cache passes the question on to the SNs it knows
// for the requested netid, one after another, and hands the first answer back to the requester.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/timeout_handler.h"
#include "overlay/session/p2p_network_socket.h"
#include "overlay/wire/overlay_commands.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <vector>

namespace vantrel {

/// Something that `ObjManager` keeps until it says that it has finished.
class Obj {
public:
    enum class obj_status : std::uint32_t {
        running = 0,
        given_up = 1, ///< timed out, or the answer could not be read
        ended = 2,    ///< the answer went out, or the requester left
    };

    virtual ~Obj() = default;
    obj_status status() const { return status_; }

protected:
    Obj() = default;
    void set_status(obj_status status) { status_ = status; }

private:
    obj_status status_ = obj_status::running;
};

/// Deletes its finished objects once a second, never inside their own calls. Framework thread only.
class ObjManager : public timeout_handler {
public:
    static constexpr std::chrono::milliseconds sweep_interval{1000};

    ObjManager();
    ~ObjManager() override;

    void keep(std::unique_ptr<Obj> object);
    std::size_t size() const { return objects_.size(); }

protected:
    void on_timeout(std::uint32_t fired) override;
    /// Deletes the object kept longest, running or not.
    void drop_oldest();

private:
    enum class timer_id : std::uint32_t { sweep = 0 };
    std::list<std::unique_ptr<Obj>> objects_;
};

/// One relayed lookup. It owns the requester's socket and the one to the SN being asked. Framework thread only.
class MeRelayObj final : asyn_io_handler, public Obj, timeout_handler, syn_io_handler {
public:
    static constexpr std::chrono::milliseconds lifetime{30000};

    /// Starts asking at once; `candidates` that are this process's own addresses are left out.
    MeRelayObj(std::unique_ptr<P2pNetworkSocket> incoming, const std::set<overlay::ipport>& candidates,
               std::unique_ptr<overlay::commandrelaygetsn> request);
    ~MeRelayObj() override;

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
    void on_answer(const_bytes bytes);
    /// Tells the requester that nobody knew: one hop up, or to the first requester itself.
    void answer_failure();
    void answer(zr::component::format_stream::message& command);

    std::unique_ptr<P2pNetworkSocket> incoming_;
    std::unique_ptr<P2pNetworkSocket> outgoing_;
    overlay::ipport current_; ///< the address that `outgoing_` dialled
    asyn_io_operation* receive_op_ = nullptr;
    asyn_io_operation* send_op_ = nullptr;
    asyn_io_operation* answer_op_ = nullptr;
    bool answered_ = false;
    std::unique_ptr<overlay::commandrelaygetsn> request_;
    std::vector<overlay::ipport> candidates_;
};

/// Process-wide: made on first use by an SN's answer to a lookup, deleted at the overlay's stop.
class MeRelayManager final : public ObjManager {
public:
    /// Relayed lookups at once, at most. Anyone who opens a session can start one with a lookup of a netid that this
    /// node's cache lacks, and each holds two sessions, one of them to an SN that it asks, for up to half a minute;
    /// past this the oldest is given up for the newcomer, whose requester would otherwise hear nothing. It leaves room
    /// for a thousand connections opened at once through this SN, each with its lookup relayed.
    static constexpr std::size_t max_relayed = 2048;

    static MeRelayManager& Instance();
    /// Null while there is none.
    static MeRelayManager* existing();
    static void Destroy();

    /// Asks `candidates` the relayed `request` on behalf of the requester at `incoming`, whose socket it takes.
    void Relay(std::unique_ptr<P2pNetworkSocket> incoming, const std::set<overlay::ipport>& candidates,
               std::unique_ptr<overlay::commandrelaygetsn> request);
};

} // namespace vantrel
