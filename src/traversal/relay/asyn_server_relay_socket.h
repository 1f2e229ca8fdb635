// The last way to a peer: a relay server of the overlay joins this node's stream to one from the peer. The socket asks
// it to, and once it has agreed carries the owner's bytes on that stream.
#pragma once

#include "foundation/device/asyn_tcp_device.h"
#include "transfer/wire/net_address.h"
#include "traversal/server/server_sn_exchange.h"

#include <chrono>
#include <memory>

namespace vantrel {

/// Framework thread only: the owner's calls, the completions of the relay connection and the answer timer. The last
/// two reach it with the transfer-layer lock held.
class asyn_server_relay_socket final : public asyn_tcp_device, private server_sn_exchange_owner {
public:
    static constexpr std::chrono::milliseconds answer_time_limit{20000};

    /// Makes the relay connection's device; a test may put its own in place of `make_server_relay_device`.
    using device_maker = server_sn_exchange::device_maker;

    explicit asyn_server_relay_socket(net_address peer, device_maker make_device = {});
    ~asyn_server_relay_socket() override;

    /// Host, port and flag are not used: the relay server is chosen among those that serve both field lists. The
    /// connect completes with 0 once it has agreed, 10001 when there is none or it failed or refused, and 10002 when
    /// it has not answered in time.
    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override;
    /// Until the relay server has agreed these do nothing.
    void recv(asyn_io_operation& operation) override;
    void recv_from(asyn_io_operation& operation) override;
    void send(asyn_io_operation& operation) override;
    void send_to(asyn_io_operation& operation) override;
    void set_option_b(std::int32_t value) override;
    void set_option_a(std::int32_t value) override;
    std::optional<ip_endpoint> get_local_address() const override;
    std::optional<ip_endpoint> get_remote_address() const override;
    /// The kind of the relay connection: TCP, reliable UDP, or other while there is none.
    stream_transport transport_kind() const override;
    /// Stops the timer, and closes and deletes the relay connection. A pending connect is not completed.
    void close() override;

private:
    server_sn_exchange_owner& as_exchange_owner() { return *this; }
    void on_server_sn_connected(const overlay::netid& server) override;
    void on_server_sn_answer(const_bytes payload) override;
    void on_server_sns_failed() override;
    void on_server_sn_timed_out() override;

    /// The connection that carries, or is to carry, the stream; null before the connect and after close.
    const asyn_tcp_device* connection() const;
    /// Completes the owner's connect when it is still pending: call it last.
    void finish(std::uint32_t code);

    const net_address peer_;
    device_maker make_device_;
    io_request caller_connect_;
    std::unique_ptr<server_sn_exchange> exchange_;
    std::unique_ptr<asyn_tcp_device> relay_;
};

} // namespace vantrel
