// The host's asynchronous framework: one thread that runs every timer, message and completion.
#pragma once

#include "vantrel/devices.h"

namespace vantrel {

struct IAsynTimerEvents : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0xA300F532, 0xAFF9, 0x4008, {0xA9, 0xB3, 0xFB, 0xF0, 0x36, 0x49, 0x16, 0x7C}};

    virtual HRESULT OnTimer(std::uint32_t timer_id) noexcept = 0;
};

struct IAsynMessageEvents : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x8599BCB5, 0x8F70, 0x44EC, {0xA0, 0x7A, 0x94, 0x0C, 0xB2, 0xDF, 0xA6, 0x33}};

    virtual HRESULT OnMessage(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) noexcept = 0;
    /// The message was dropped: release whatever its parameters own.
    virtual HRESULT OnFreeMessage(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) noexcept = 0;
};

/// Any thread may call these methods. The framework holds a reference to a sink while it may still call it, and none
/// of its own locks during the call. Killing, unregistering or cancelling on another thread does not wait for a call
/// that the framework's thread has already set out to make: the sink must bear that one.
struct IAsynFramework : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x2A501C21, 0xDC18, 0x4447, {0x9A, 0x1C, 0x3E, 0xAB, 0x2D, 0x1C, 0xF7, 0x46}};

    /// Setting a timer that is running starts it anew.
    virtual HRESULT SetTimer(IAsynTimerEvents* sink, std::uint32_t timer_id, std::uint32_t interval_ms,
                             bool repeat) noexcept = 0;
    virtual HRESULT KillTimer(IAsynTimerEvents* sink, std::uint32_t timer_id) noexcept = 0;
    virtual HRESULT KillAllTimers(IAsynTimerEvents* sink) noexcept = 0;

    virtual HRESULT RegisterMessageSink(IAsynMessageEvents* sink) noexcept = 0;
    /// Drops the sink's queued messages as `CancelMessages` does.
    virtual HRESULT UnregisterMessageSink(IAsynMessageEvents* sink) noexcept = 0;
    /// Messages arrive in the order of posting. After a failure the caller still owns the parameters.
    virtual HRESULT PostMessage(IAsynMessageEvents* sink, std::uint32_t id, std::uintptr_t param1,
                                std::uintptr_t param2) noexcept = 0;
    /// Gives the result of `OnMessage`, or E_ABORT once the message has gone to `OnFreeMessage`. It fails at once for a
    /// sink that is not registered. On the framework's thread it calls the sink directly.
    virtual HRESULT SendMessage(IAsynMessageEvents* sink, std::uint32_t id, std::uintptr_t param1,
                                std::uintptr_t param2) noexcept = 0;

    /// S_OK on the framework's thread, S_FALSE on any other.
    virtual HRESULT IsInFrameworkThread() noexcept = 0;

    virtual HRESULT CreateOperation(IAsynIoOperationEvents* sink, IAsynIoOperation** operation) noexcept = 0;
    /// Queues the call of the operation's sink, with the result that the operation holds. Fails for an operation that
    /// is cancelled, queued already, or pending on one of the host's devices.
    virtual HRESULT CompleteOperation(IAsynIoOperation* operation) noexcept = 0;
    /// Cancels every operation made for the sink so far. They let go of it.
    virtual HRESULT CancelOperations(IAsynIoOperationEvents* sink) noexcept = 0;

    virtual HRESULT CreateServerSocket(IAsynServerSocket** socket) noexcept = 0;
    virtual HRESULT CreateTcpSocket(IAsynTcpSocket** socket) noexcept = 0;
    virtual HRESULT CreateUdpSocket(IAsynUdpSocket** socket) noexcept = 0;
    virtual HRESULT CreateResolver(IAsynResolver** resolver) noexcept = 0;
    virtual HRESULT CreateFile(IAsynFile** file) noexcept = 0;
    virtual HRESULT CreateReceiveLimiter(IAsynReceiveLimiter** limiter) noexcept = 0;
    /// A device over `connection` whose `RecvFrom` and `SendTo` move whole windows: a receive is short only at the end
    /// of the stream. `Recv` and `Send` wait in the same order and move what one call of the connection does. All else
    /// is passed on, and releasing the device closes it. The limiter may be null, and `flags` is 0.
    virtual HRESULT WrapConnection(IAsynTcpSocket* connection, IAsynReceiveLimiter* limiter, std::uint32_t flags,
                                   IAsynTcpSocket** device) noexcept = 0;

    /// Each queued message of the sink goes to `OnFreeMessage`, on the caller's thread and before this returns.
    virtual HRESULT CancelMessages(IAsynMessageEvents* sink) noexcept = 0;
};

} // namespace vantrel
