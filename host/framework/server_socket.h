#pragma once

#include "host/framework/name_service.h"
#include "host/framework/operation_queue.h"

namespace vantrel::host {

/// A TCP listener on all addresses. While the system is out of descriptors or memory, an accept stays pending.
class server_socket final : public com_object<IAsynServerSocket> {
public:
    server_socket(std::shared_ptr<scheduler> owner, std::shared_ptr<name_service> names)
        : scheduler_(std::move(owner)), names_(std::move(names)) {}
    ~server_socket() override { Close(); }

    HRESULT Listen(std::uint16_t port, IAsynIoOperation* offered) noexcept override;
    HRESULT GetLocalAddress(IStringSetter* ip, std::uint16_t* port) noexcept override;
    HRESULT Accept(IAsynIoOperation* offered) noexcept override;
    HRESULT Close() noexcept override;

private:
    int start_listening(std::uint16_t port);
    std::optional<outcome> try_accept(operation& request);

    const std::shared_ptr<scheduler> scheduler_;
    const std::shared_ptr<name_service> names_;
    watched_socket socket_{*scheduler_};
    operation_queue accepts_{*scheduler_, operation_queue::first_attempt::on_delivery,
                             std::bind_front(&server_socket::try_accept, this)};
};

} // namespace vantrel::host
