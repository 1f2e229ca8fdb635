#pragma once

#include "host/framework/name_service.h"
#include "host/framework/socket_calls.h"
#include "host/framework/socket_device.h"

namespace vantrel::host {

/// A TCP stream. It may connect again after a failure or `Close`.
class tcp_socket final : public socket_device<IAsynTcpSocket> {
public:
    /// `accepted` is a connected socket, or none.
    tcp_socket(std::shared_ptr<scheduler> owner, std::shared_ptr<name_service> names, watched_socket accepted);
    ~tcp_socket() override { Close(); }

    HRESULT Connect(IAsynIoOperation* offered, std::uint32_t host_length, const char* host, std::uint16_t port,
                    std::uint32_t flag) noexcept override;
    HRESULT GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) noexcept override;
    HRESULT GetRemoteAddress(std::uint32_t* ip, std::uint16_t* port) noexcept override;
    HRESULT SetIntegerOptionA(std::int32_t) noexcept override { return S_OK; }
    HRESULT SetIntegerOptionB(std::int32_t) noexcept override { return S_OK; }

private:
    struct destination {
        std::uint16_t port = 0;
        std::optional<name_answer> host;
    };

    int prepare() override;
    ssize_t transmit(std::span<const std::uint8_t> bytes, const operation& request) override;
    void on_closed() override;

    void start_connect(operation& request, std::string host, std::uint16_t port);
    std::optional<outcome> try_connect();
    int dial(socket_address peer);
    HRESULT get_address(socket_end end, std::uint32_t* ip, std::uint16_t* port);

    const std::shared_ptr<name_service> names_;
    operation_queue connects_{*scheduler_, first_attempt::in_call, [this](operation&) { return try_connect(); }};
    /// Dropping it disowns the look-up in progress.
    std::shared_ptr<destination> destination_;
    bool connected_;
};

} // namespace vantrel::host
