#pragma once

#include "host/framework/window_pump.h"

#include <limits>

namespace vantrel::host {

class receive_limiter final : public com_object<IAsynReceiveLimiter> {
public:
    HRESULT SetLimit(std::uint32_t bytes) noexcept override {
        limit_ = bytes;
        return S_OK;
    }

    bool allows(std::uint32_t bytes) const { return bytes <= limit_; }

private:
    std::atomic<std::uint32_t> limit_ = std::numeric_limits<std::uint32_t>::max();
};

/// The device of `IAsynFramework::WrapConnection`.
class connection_wrapper final : public com_object<IAsynTcpSocket> {
public:
    connection_wrapper(std::shared_ptr<scheduler> owner, operation_table& operations,
                       std::shared_ptr<wrapped_connection> connection, com_ptr<receive_limiter> limiter);
    ~connection_wrapper() override { Close(); }

    HRESULT Recv(IAsynIoOperation* offered) noexcept override { return receive(offered, extent::any); }
    HRESULT Send(IAsynIoOperation* offered) noexcept override { return send(offered, extent::any); }
    HRESULT RecvFrom(IAsynIoOperation* offered) noexcept override { return receive(offered, extent::whole); }
    HRESULT SendTo(IAsynIoOperation* offered) noexcept override { return send(offered, extent::whole); }
    HRESULT Close() noexcept override;
    HRESULT Connect(IAsynIoOperation* offered, std::uint32_t host_length, const char* host, std::uint16_t port,
                    std::uint32_t flag) noexcept override;
    HRESULT GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) noexcept override;
    HRESULT GetRemoteAddress(std::uint32_t* ip, std::uint16_t* port) noexcept override;
    HRESULT SetIntegerOptionA(std::int32_t value) noexcept override;
    HRESULT SetIntegerOptionB(std::int32_t value) noexcept override;

private:
    enum class extent { any, whole };

    HRESULT receive(IAsynIoOperation* offered, extent wanted);
    HRESULT send(IAsynIoOperation* offered, extent wanted);
    HRESULT pass_on(auto method, auto... arguments);

    const std::shared_ptr<scheduler> scheduler_;
    const std::shared_ptr<wrapped_connection> connection_;
    const com_ptr<receive_limiter> limiter_;
    const com_ptr<window_pump> receiver_, sender_;
};

} // namespace vantrel::host
