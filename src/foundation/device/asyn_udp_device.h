#pragma once

#include "foundation/async/framework_holder.h"
#include "foundation/device/host_device.h"

namespace vantrel {

/// A UDP socket of the host. A datagram goes to the address set in its operation.
class asyn_udp_device final : public host_device<asyn_io_device, IAsynUdpSocket> {
public:
    asyn_udp_device() : host_device(framework_holder::create(&IAsynFramework::CreateUdpSocket)) {}

    /// Port 0 leaves the choice to the host.
    bool bind(std::uint16_t port) { return socket().Bind(port) == S_OK; }
};

} // namespace vantrel
