#include "foundation/device/asyn_server_normal_device.h"

#include "foundation/async/framework_holder.h"
#include "foundation/com/string_setter.h"

namespace vantrel {

asyn_server_normal_device::asyn_server_normal_device()
    : socket_(framework_holder::create(&IAsynFramework::CreateServerSocket)) {}

void asyn_server_normal_device::listen(asyn_io_operation& operation, std::uint16_t port) {
    socket_->Listen(port, operation.issue_as(operation_kind::listen));
}

void asyn_server_normal_device::accept(asyn_io_operation& operation) {
    socket_->Accept(operation.issue_as(operation_kind::accept));
}

std::optional<ip_endpoint> asyn_server_normal_device::get_local_address() const {
    std::uint16_t port = 0;
    const auto ip = fetch_text([&](IStringSetter* setter) { return socket_->GetLocalAddress(setter, &port); });
    if (!ip) return std::nullopt;
    return ip_endpoint{string_to_ip(*ip), port};
}

} // namespace vantrel
