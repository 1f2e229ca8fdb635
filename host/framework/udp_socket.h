#pragma once

#include "host/framework/socket_device.h"

namespace vantrel::host {

/// A UDP socket, opened at its first use. Every send goes to the operation's address, and a datagram that is longer
/// than the receive's window is cut.
class udp_socket final : public socket_device<IAsynUdpSocket> {
public:
    explicit udp_socket(const std::shared_ptr<scheduler>& owner) : socket_device(owner, watched_socket(*owner)) {}
    ~udp_socket() override { Close(); }

    HRESULT Bind(std::uint16_t port) noexcept override;

private:
    int prepare() override;
    ssize_t transmit(std::span<const std::uint8_t> bytes, const operation& request) override;
    void on_closed() override { closed_ = true; }

    bool closed_ = false;
};

} // namespace vantrel::host
