// Adopts every session socket that a remote peer opens to this process and lets its first command decide what it
// becomes: an SN lookup answered once, a relayed lookup, or a node connection after a handshake.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/timeout_handler.h"
#include "overlay/session/p2p_network_socket.h"
#include "overlay/session/session_manager.h"
#include "overlay/wire/overlay_commands.h"

#include <chrono>
#include <list>
#include <memory>

namespace vantrel {

/// Process-wide, made on first use, deleted at the overlay's stop. Framework thread only.
class P2pConnectionHandler final : public incoming_session_handler, timeout_handler {
public:
    static constexpr std::chrono::milliseconds sweep_interval{1000};
    /// An adopted socket that has not become something else by then is closed.
    static constexpr std::uint32_t lifetime_seconds = 30;
    static constexpr std::uint32_t first_receive_size = 1024;
    /// Adopted sockets held at once, at most. A stranger opens one with a single 16-byte datagram and each holds about
    /// 2.4 KB for up to half a minute, so past this the oldest is closed to make room for the newcomer. An honest peer
    /// sends its first command one round trip after the accept, and so keeps its place unless this many sessions
    /// are opened in that time; were newcomers refused instead, a flood of a few hundred datagrams a second would
    /// keep every honest peer out. It leaves room for an SN at the largest connection limit that its settings name
    /// ("P2pnetworkConnectionLimit2", 1500) whose children all come back at once, while a thousand connections are
    /// opened at once through it, each with its lookup of the peer's SNs. What a socket has become (a node
    /// connection, a relayed lookup) is no longer held here.
    static constexpr std::size_t max_adopted = 4096;

    static P2pConnectionHandler& Instance();
    static void Destroy();

    P2pConnectionHandler();
    ~P2pConnectionHandler() override;
    void Adopt(std::unique_ptr<P2pNetworkSocket> socket) override;
    std::size_t pending() const { return objects_.size(); }

    /// One adopted socket until its first command has been handled.
    class P2pConnectObj final : asyn_io_handler, syn_io_handler {
    public:
        explicit P2pConnectObj(std::unique_ptr<P2pNetworkSocket> socket);
        ~P2pConnectObj() override;
        /// Answered, handed on, broken, or too old.
        bool finished(std::uint32_t now) const;

    private:
        void on_complete(asyn_io_operation& operation) override;
        void on_failed(P2pNetworkSocket& socket) override;
        void on_sent(P2pNetworkSocket& socket) override;
        void on_connected(P2pNetworkSocket& socket) override;
        void on_command(const_bytes received);
        void on_handshake(const overlay::commandhandshake& handshake);
        void answer(zr::component::format_stream::message& reply);

        std::unique_ptr<P2pNetworkSocket> socket_;
        asyn_io_operation* receive_op_ = nullptr;
        asyn_io_operation* send_op_ = nullptr;
        bool done_ = false;
        std::uint32_t created_;
    };

private:
    void on_timeout(std::uint32_t timer_id) override;
    std::list<std::unique_ptr<P2pConnectObj>> objects_;
};

} // namespace vantrel
