#pragma once

#include "foundation/base/singleton.h"
#include "foundation/device/asyn_server_normal_device.h"
#include "transfer/connection/connection_inbox.h"
#include "transfer/connection/first_bytes_deadline.h"

#include <unordered_map>

namespace vantrel {

/// The door for every incoming connection, and the owner of the TCP port. A stream that begins with a handshake goes
/// where the handshake says, without it; any other goes to the dispatcher untouched. One whose handshake has not come
/// in full within the deadline is closed.
class p2p_transfer_acceptor final : public singleton<p2p_transfer_acceptor>, private asyn_io_handler {
public:
    p2p_transfer_acceptor();

    /// When the port is taken, random ones are tried. Port 0 leaves the choice to the host.
    void listen(std::uint16_t port);
    /// The port listened on, or else the last one tried.
    std::uint16_t port() const { return port_; }

    /// Takes over a connection that was established some other way. From any thread.
    void accept_socket(std::unique_ptr<p2p_connection> connection);

private:
    enum class stage { peeking, reading };

    struct pending_handshake {
        std::unique_ptr<p2p_connection> connection;
        stage reached = stage::peeking;
    };

    void on_complete(asyn_io_operation& operation) override;
    void on_listen_ended();
    void on_accept_ended();

    void await_handshake(std::unique_ptr<p2p_connection> connection);
    void on_peeked(asyn_io_operation& operation, pending_handshake& pending);
    void on_handshake_read(asyn_io_operation& operation, const pending_handshake& pending);
    std::unique_ptr<p2p_connection> end_wait(asyn_io_operation& operation);

    asyn_server_normal_device server_;
    asyn_io_operation* accept_op_ = nullptr; // listens first
    std::uint16_t port_ = 0;
    std::uint32_t failed_listens_ = 0;
    std::unordered_map<asyn_io_operation*, pending_handshake> pending_;
    first_bytes_deadline deadline_{[this](asyn_io_operation& operation) { end_wait(operation).reset(); }};
    connection_inbox inbox_;
};

} // namespace vantrel
