// A node's long-lived link to one neighbour: carries commands both ways over a session socket and tells its node when
// it connects, receives, or fails.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/base/bytes.h"
#include "overlay/common/message_handler.h"
#include "overlay/session/p2p_network_socket.h"
#include "overlay/wire/netid.h"
#include "overlay/wire/overlay_commands.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

class ZrNode;
class asyn_tcp_device;

enum class connection_state : std::uint32_t { fresh = 0, established = 1, dead = 2 };

/// Owned by its node's lists. Framework thread only.
class NodeConnection final : asyn_io_handler, syn_io_handler {
public:
    /// Payloads that the socket holds while this connection is between two reads. It reads one per round of the
    /// framework, which the datagrams already waiting there come before, so a burst piles up here. The largest that
    /// a neighbour sends is every held message at once, asked for after a handshake, beside the ordinary traffic of a
    /// lookup's socket. The queue empties as fast as the burst is handled, so the memory (up to some 6 MB for the
    /// whole table) lasts only while it is read.
    static constexpr std::size_t receive_limit = MessageHandler::most_held + P2pNetworkSocket::default_receive_limit;

    /// Without a socket it stays fresh and is never established (a sibling known only from a ping answer). With an
    /// accepted socket, it is established at once.
    explicit NodeConnection(std::unique_ptr<P2pNetworkSocket> socket);
    ~NodeConnection() override;

    /// Connects the socket; the owner hears of the outcome.
    int Connect();
    /// Copies the bytes and sends them; a failure fails the connection.
    int Send(const_bytes bytes);
    /// Connects to the remote's TCP port, at the IP where its session socket was seen; success sets `tcp_reachable`.
    void StartTcpTest();
    /// What the remote's handshake carried.
    void take_handshake(const overlay::commandhandshake& handshake);

    P2pNetworkSocket* socket() const { return socket_.get(); }
    bool live() const { return state != connection_state::dead; }
    void mark_dead() { state = connection_state::dead; }

    ZrNode* owner = nullptr;
    connection_state state = connection_state::fresh;
    std::uint32_t key = 0; ///< of the remote peer id
    overlay::netid remote;
    std::uint32_t last_activity = 0; ///< seconds, as the next two
    std::uint32_t created = 0;
    std::uint32_t last_sibling_sync = 0;
    std::uint16_t tcp_port = 0;
    bool tcp_reachable = false;
    std::uint8_t capability = 0;
    std::uint16_t bandwidth = 0;
    std::uint32_t hash_type = 0;
    std::string public_key;
    std::string modulus;

private:
    void on_complete(asyn_io_operation& operation) override;
    void on_failed(P2pNetworkSocket& socket) override;
    void on_sent(P2pNetworkSocket& socket) override;
    void on_connected(P2pNetworkSocket& socket) override;
    /// False when the socket takes no receive.
    bool post_receive();
    /// Dead, once; the owner hears of it.
    void fail();

    std::unique_ptr<P2pNetworkSocket> socket_;
    asyn_io_operation* connect_op_ = nullptr;
    asyn_io_operation* receive_op_ = nullptr;
    asyn_io_operation* send_op_ = nullptr;
    asyn_io_operation* tcp_test_op_ = nullptr;
    std::unique_ptr<asyn_tcp_device> tcp_test_device_;
};

} // namespace vantrel
