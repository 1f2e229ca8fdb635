#pragma once

#include "foundation/device/asyn_tcp_device.h"
#include "foundation/device/host_device.h"

namespace vantrel {

/// A TCP socket of the host, with nothing added.
class asyn_tcp_normal_device final : public host_device<asyn_tcp_device, IAsynTcpSocket> {
public:
    asyn_tcp_normal_device();
    explicit asyn_tcp_normal_device(com_ptr<IAsynTcpSocket> accepted) : host_device(std::move(accepted)) {}

    void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port, std::uint32_t flag) override;
    void set_option_b(std::int32_t value) override { socket().SetIntegerOptionB(value); }
    void set_option_a(std::int32_t value) override { socket().SetIntegerOptionA(value); }
    std::optional<ip_endpoint> get_local_address() const override;
    std::optional<ip_endpoint> get_remote_address() const override;
    IAsynTcpSocket* host_socket() const override { return &socket(); }
    stream_transport transport_kind() const override { return stream_transport::tcp; }
};

} // namespace vantrel
