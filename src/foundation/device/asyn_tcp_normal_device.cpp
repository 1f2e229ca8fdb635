#include "foundation/device/asyn_tcp_normal_device.h"

#include "foundation/async/framework_holder.h"

namespace vantrel {
namespace {

std::optional<ip_endpoint> ask_address(IAsynTcpSocket& socket, decltype(&IAsynTcpSocket::GetLocalAddress) getter) {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if ((socket.*getter)(&ip, &port) != S_OK) return std::nullopt;
    return ip_endpoint{ip_address::from_network_order(ip), port};
}

} // namespace

asyn_tcp_normal_device::asyn_tcp_normal_device()
    : host_device(framework_holder::create(&IAsynFramework::CreateTcpSocket)) {}

void asyn_tcp_normal_device::connect(asyn_io_operation& operation, std::string_view host, std::uint16_t port,
                                     std::uint32_t flag) {
    issue(operation, operation_kind::connect, [&](IAsynTcpSocket& socket, IAsynIoOperation* issued) {
        return socket.Connect(issued, size32(host), chars_of(host), port, flag);
    });
}

std::optional<ip_endpoint> asyn_tcp_normal_device::get_local_address() const {
    return ask_address(socket(), &IAsynTcpSocket::GetLocalAddress);
}

std::optional<ip_endpoint> asyn_tcp_normal_device::get_remote_address() const {
    return ask_address(socket(), &IAsynTcpSocket::GetRemoteAddress);
}

} // namespace vantrel
