#pragma once

#include "foundation/com/unknown.h"
#include "transfer/connection/p2p_connection.h"

namespace vantrel {

/// A p2p_connection as the host sees it. Bytes are copied between the host's operations and its own, so that nothing
/// beneath it ever holds memory of the host's. Closing it deletes all that lies beneath and leaves an empty shell,
/// which the host may keep for as long as it likes.
class CP2pConnection final : public CUnknownMultiThread<IP2pConnection>, private asyn_io_handler {
public:
    enum class state { unconnected, connecting, connected, failed };

    CP2pConnection(std::unique_ptr<p2p_connection> connection, state initial);
    ~CP2pConnection() override;

    /// Closes every connection that the host still holds, before the transfer layer beneath them goes.
    static void close_all();

    HRESULT Recv(IAsynIoOperation* operation) noexcept override;
    HRESULT Send(IAsynIoOperation* operation) noexcept override;
    HRESULT RecvFrom(IAsynIoOperation* operation) noexcept override;
    HRESULT SendTo(IAsynIoOperation* operation) noexcept override;
    HRESULT Close() noexcept override;
    HRESULT Connect(IAsynIoOperation* operation, std::uint32_t host_length, const char* host, std::uint16_t port,
                    std::uint32_t flag) noexcept override;
    HRESULT GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) noexcept override;
    HRESULT GetRemoteAddress(std::uint32_t* ip, std::uint16_t* port) noexcept override;
    HRESULT SetIntegerOptionA(std::int32_t value) noexcept override;
    HRESULT SetIntegerOptionB(std::int32_t value) noexcept override;
    HRESULT Peek(IAsynIoOperation* operation) noexcept override;
    HRESULT GetTransportKind(stream_transport* kind) noexcept override;
    HRESULT NotImplemented1() noexcept override { return S_FALSE; }
    HRESULT NotImplemented2() noexcept override { return S_FALSE; }
    HRESULT NotImplemented3() noexcept override { return S_FALSE; }
    HRESULT Reserved(std::uint32_t) noexcept override { return S_OK; }

private:
    /// The host's pending operation of one kind, and the own operation that does the work for it.
    struct lane {
        io_request host;
        asyn_io_operation* own = nullptr;
    };

    using start_function = void (p2p_connection::*)(asyn_io_operation&);

    HRESULT while_open(auto body) noexcept;
    HRESULT start_transfer(lane& used, IAsynIoOperation* operation, start_function start) noexcept;
    void on_complete(asyn_io_operation& operation) override;
    void on_received();
    void close();

    std::unique_ptr<p2p_connection> connection_; // null once closed
    state state_;
    lane connect_;
    lane read_;
    lane write_;
};

} // namespace vantrel
