#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "transfer/connection/connection_plan.h"

namespace vantrel {

/// One stream to a peer, over whichever device reached it. An outgoing connection tries its ways in turn and then
/// names the application that it wants; an incoming one is built around its device. Framework's thread only.
class p2p_connection final : public asyn_tcp_device, private asyn_io_handler {
public:
    explicit p2p_connection(connection_plan plan) : plan_(std::move(plan)) {}
    explicit p2p_connection(std::unique_ptr<asyn_tcp_device> device) : device_(std::move(device)) {}
    ~p2p_connection() override { close(); }

    /// `host` and `port` stand in for an IP text and a UDP port that the peer's record lacks.
    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override;
    void recv(asyn_io_operation& operation) override;
    void send(asyn_io_operation& operation) override;
    /// In place of a receive: completes once the whole window is filled, and leaves those bytes in the stream.
    void peek(asyn_io_operation& operation);
    void close() override;

    void set_option_b(std::int32_t value) override;
    void set_option_a(std::int32_t value) override;
    std::optional<ip_endpoint> get_local_address() const override;
    std::optional<ip_endpoint> get_remote_address() const override;
    stream_transport transport_kind() const override;

private:
    void on_complete(asyn_io_operation& operation) override;

    void try_next_method();
    void connect_device(std::uint16_t port);
    void on_way_ended(io_result result);
    void send_handshake();
    void on_handshake_sent();
    void finish_connect(io_result result);
    void count(counter which) const;

    void continue_peek();
    void on_look_ahead_read();

    void drop_device();

    connection_plan plan_;
    std::unique_ptr<asyn_tcp_device> device_;

    io_request caller_connect_;
    std::uint32_t connect_flag_ = 0;
    std::optional<connection_way> way_;
    asyn_io_operation* connect_op_ = nullptr; // connects the device, then sends the handshake

    io_request pending_peek_;
    asyn_io_operation* look_ahead_ = nullptr;
    std::vector<std::uint8_t> buffered_; // taken from the device by a peek, and not yet by a receive
};

} // namespace vantrel
