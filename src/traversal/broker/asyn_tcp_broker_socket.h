// The requester's side of a brokered TCP connection: the peer, asked through its SNs, connects back to this node's
// acceptor, and the socket then carries that connection.
#pragma once

#include "foundation/async/timeout_handler.h"
#include "foundation/device/asyn_tcp_device.h"
#include "traversal/broker/tcp_broker_socket_table.h"
#include "traversal/server/server_sn_exchange.h"
#include "traversal/signalling/peer_sn_getter.h"
#include "traversal/wire/traversal_commands.h"

#include <memory>

namespace vantrel {

/// Its owner uses it on the framework's thread. What it shares with the SN lookup, the server SN's connection and its
/// own timer is guarded by the transfer-layer lock. From its connect until it has its connection, failed or been
/// closed, it waits in the table under a sequence of its own; closing or deleting it takes it out, and stops the
/// lookup, the server SN's connection and the timer.
class asyn_tcp_broker_socket final : public asyn_tcp_device,
                                     public peer_sn_getter_event_handler,
                                     private server_sn_exchange_owner,
                                     timeout_handler {
public:
    enum class stage { idle, looking_up, asking_server_sns, waiting, connected, failed, closed };

    /// `listening_port` is the TCP port of this node's acceptor, to which the peer is asked to connect. A `mode` that
    /// is not 0 asks through the server SNs instead of the peer's own, over connections that `make_device` makes (by
    /// default, as the server-SN link does).
    asyn_tcp_broker_socket(net_address peer, std::uint8_t mode, std::uint16_t listening_port,
                           server_sn_exchange::device_maker make_device = {});
    ~asyn_tcp_broker_socket() override;

    /// Host, port and flag are not used: the request names this node, and reaches the peer through its SNs.
    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override;
    /// Until the reverse connection has arrived these and the options do nothing.
    void recv(asyn_io_operation& operation) override;
    void send(asyn_io_operation& operation) override;
    void set_option_b(std::int32_t value) override;
    void set_option_a(std::int32_t value) override;
    std::optional<ip_endpoint> get_local_address() const override;
    std::optional<ip_endpoint> get_remote_address() const override;
    stream_transport transport_kind() const override { return stream_transport::tcp; }
    /// A pending connect completes as aborted.
    void close() override;

    /// The connection whose handshake carried this socket's sequence; the socket takes it, and its connect succeeds.
    /// One that comes when the socket no longer waits is closed. Framework's thread.
    void on_reverse_connected(std::unique_ptr<asyn_tcp_device> device);

    /// 0 before the connect.
    std::uint32_t sequence() const { return sequence_; }
    stage current_stage() const;

    void on_sn_list(const std::vector<net_address>& sns) override;
    void on_sn_failed(std::uint32_t code) override;

private:
    enum class timer_id : std::uint32_t { reverse_connection = 0 };

    void on_timeout(std::uint32_t id) override;

    void await_reverse_connection(const std::vector<net_address>& sns, std::chrono::milliseconds patience);
    tcp_broker_request request() const;
    void send_requests() const;
    /// Files the socket in the table under its sequence, or under a later one that is free.
    void file_in_table();

    void ask_server_sns();
    void on_server_sn_connected(const overlay::netid& server) override;
    void on_server_sns_failed() override;
    /// Out of the table, without timer or lookup, and the connect completes: call it last.
    void finish(stage reached, io_result result);
    void stop_waiting();

    const net_address peer_;
    const std::uint8_t mode_;
    const std::uint16_t listening_port_;
    const server_sn_exchange::device_maker make_device_;

    stage stage_ = stage::idle;
    std::uint32_t sequence_ = 0;
    io_request caller_connect_;
    std::unique_ptr<peer_sn_getter> getter_;
    std::vector<net_address> sns_;
    std::unique_ptr<server_sn_exchange> exchange_; ///< server-SN mode, while the socket waits
    tcp_broker_socket_table::receipt table_entry_;
    std::unique_ptr<asyn_tcp_device> inner_; ///< the reverse connection; written on the framework's thread only
};

} // namespace vantrel
