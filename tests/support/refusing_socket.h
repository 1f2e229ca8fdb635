// A TCP socket of a host that refuses every operation handed to it, as a host may refuse one that it cannot take.
#pragma once

#include "vantrel/com_object.h"
#include "vantrel/devices.h"

namespace vantrel::test {

class refusing_socket final : public com_object<IAsynTcpSocket> {
public:
    HRESULT Recv(IAsynIoOperation* /*operation*/) noexcept override { return E_FAIL; }
    HRESULT Send(IAsynIoOperation* /*operation*/) noexcept override { return E_FAIL; }
    HRESULT RecvFrom(IAsynIoOperation* /*operation*/) noexcept override { return E_FAIL; }
    HRESULT SendTo(IAsynIoOperation* /*operation*/) noexcept override { return E_FAIL; }
    HRESULT Close() noexcept override { return S_OK; }
    HRESULT Connect(IAsynIoOperation* /*operation*/, std::uint32_t /*host_length*/, const char* /*host*/,
                    std::uint16_t /*port*/, std::uint32_t /*flag*/) noexcept override {
        return E_FAIL;
    }
    HRESULT GetLocalAddress(std::uint32_t* /*ip*/, std::uint16_t* /*port*/) noexcept override { return E_FAIL; }
    HRESULT GetRemoteAddress(std::uint32_t* /*ip*/, std::uint16_t* /*port*/) noexcept override { return E_FAIL; }
    HRESULT SetIntegerOptionA(std::int32_t /*value*/) noexcept override { return S_OK; }
    HRESULT SetIntegerOptionB(std::int32_t /*value*/) noexcept override { return S_OK; }
};

} // namespace vantrel::test
