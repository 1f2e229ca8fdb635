#pragma once

#include "foundation/device/asyn_io_device.h"
#include "vantrel/connection.h"

#include <optional>
#include <string_view>

namespace vantrel {

/// A byte stream to one peer, whatever carries it. It takes one receive and one send at a time, and a receive that
/// succeeds with no bytes is the end of the stream.
class asyn_tcp_device : public asyn_io_device {
public:
    void recv_from(asyn_io_operation& /*operation*/) override {}
    void send_to(asyn_io_operation& /*operation*/) override {}

    /// `host` is a dotted address or a name. The flag and the two options are for the host's socket, if there is one.
    virtual void connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port,
                         std::uint32_t flag) = 0;
    virtual void set_option_b(std::int32_t /*value*/) {}
    virtual void set_option_a(std::int32_t /*value*/) {}

    virtual std::optional<ip_endpoint> get_local_address() const = 0;
    virtual std::optional<ip_endpoint> get_remote_address() const = 0;

    /// Null unless the device is nothing but a socket of the host.
    virtual IAsynTcpSocket* host_socket() const { return nullptr; }
    virtual stream_transport transport_kind() const { return stream_transport::other; }
};

/// The value of option A for a stream that may stay silent for long.
inline constexpr std::int32_t option_a_unlimited = -1;

} // namespace vantrel
