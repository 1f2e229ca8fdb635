/*
 * Ties the timer, message and operation tables, the name service and the list of wrapped
 * connections to one shared scheduler. Its lock and closed state decide whether a new object may
 * still be handed out. After shut_down the object itself stays callable, because it shares
 * ownership of the scheduler.
 */
#pragma once

#include "host/framework/message_table.h"
#include "host/framework/name_service.h"
#include "host/framework/operation.h"
#include "host/framework/timer_table.h"
#include "host/framework/window_pump.h"

namespace vantrel::host {

/// The face that the plug-in sees. It may outlive the event loop, and then refuses all new work.
class asyn_framework final : public com_object<IAsynFramework> {
public:
    // The owner must not be null, since the member initialisers below dereference it.
    explicit asyn_framework(std::shared_ptr<scheduler> owner);

    /// Drops all that is queued and lets go of every object of the plug-in.
    void shut_down();

    HRESULT SetTimer(IAsynTimerEvents* sink, std::uint32_t timer_id, std::uint32_t interval_ms,
                     bool repeat) noexcept override;
    // Gives S_OK whether or not such a timer was set, as do the other kill, cancel and unregister
    // calls.
    HRESULT KillTimer(IAsynTimerEvents* sink, std::uint32_t timer_id) noexcept override;
    HRESULT KillAllTimers(IAsynTimerEvents* sink) noexcept override;
    HRESULT RegisterMessageSink(IAsynMessageEvents* sink) noexcept override;
    HRESULT UnregisterMessageSink(IAsynMessageEvents* sink) noexcept override;
    HRESULT PostMessage(IAsynMessageEvents* sink, std::uint32_t id, std::uintptr_t param1,
                        std::uintptr_t param2) noexcept override;
    HRESULT SendMessage(IAsynMessageEvents* sink, std::uint32_t id, std::uintptr_t param1,
                        std::uintptr_t param2) noexcept override;
    // Answers S_FALSE on other threads, which SUCCEEDED also accepts, so compare the result with
    // S_OK.
    HRESULT IsInFrameworkThread() noexcept override;
    HRESULT CreateOperation(IAsynIoOperationEvents* sink, IAsynIoOperation** made) noexcept override;
    HRESULT CompleteOperation(IAsynIoOperation* offered) noexcept override;
    HRESULT CancelOperations(IAsynIoOperationEvents* sink) noexcept override;
    HRESULT CreateServerSocket(IAsynServerSocket** socket) noexcept override;
    HRESULT CreateTcpSocket(IAsynTcpSocket** socket) noexcept override;
    HRESULT CreateUdpSocket(IAsynUdpSocket** socket) noexcept override;
    HRESULT CreateResolver(IAsynResolver** made) noexcept override;
    HRESULT CreateFile(IAsynFile** made) noexcept override;
    HRESULT CreateReceiveLimiter(IAsynReceiveLimiter** limiter) noexcept override;
    HRESULT WrapConnection(IAsynTcpSocket* connection, IAsynReceiveLimiter* limiter, std::uint32_t flags,
                           IAsynTcpSocket** device) noexcept override;
    HRESULT CancelMessages(IAsynMessageEvents* sink) noexcept override;

private:
    // Defined in the source file, so it can be used only there.
    template <class Interface>
    HRESULT hand_out(Interface** object, auto make);

    // Must stay the first member: the tables and the name service are initialised from it in order
    // of declaration.
    const std::shared_ptr<scheduler> scheduler_;
    timer_table timers_{*scheduler_};
    message_table messages_{*scheduler_};
    operation_table operations_{scheduler_};
    // Only links the entries, which the wrappers own through a shared_ptr. Hold the scheduler's
    // lock to touch it.
    intrusive_list<wrapped_connection> wrapped_connections_;
    const std::shared_ptr<name_service> names_ = std::make_shared<name_service>(scheduler_);
};

} // namespace vantrel::host
