#include "framework/asyn_framework.h"

#include "framework/guarded.h"

namespace vantrel::host {

asyn_framework::asyn_framework(std::shared_ptr<scheduler> owner) : scheduler_(std::move(owner)) {}

void asyn_framework::shut_down() {
    {
        const auto lock = scheduler_->lock();
        scheduler_->close();
    }
    messages_.clear();
    timers_.clear();
    operations_.clear();
}

template <class Interface>
HRESULT asyn_framework::hand_out(Interface** object, auto make) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (const auto lock = scheduler_->lock(); scheduler_->closed()) return E_UNEXPECTED;
    return guarded([&] {
        *object = make().detach();
        return *object ? S_OK : E_FAIL;
    });
}

HRESULT asyn_framework::SetTimer(IAsynTimerEvents* sink, std::uint32_t timer_id, std::uint32_t interval_ms,
                                 bool repeat) noexcept {
    if (!sink) return E_POINTER;
    return guarded([&] { return timers_.set(*sink, timer_id, std::chrono::milliseconds{interval_ms}, repeat); });
}

HRESULT asyn_framework::KillTimer(IAsynTimerEvents* sink, std::uint32_t timer_id) noexcept {
    timers_.kill(sink, timer_id);
    return S_OK;
}

HRESULT asyn_framework::KillAllTimers(IAsynTimerEvents* sink) noexcept {
    timers_.kill_all(sink);
    return S_OK;
}

HRESULT asyn_framework::RegisterMessageSink(IAsynMessageEvents* sink) noexcept {
    if (!sink) return E_POINTER;
    return guarded([&] { return messages_.add_sink(*sink); });
}

HRESULT asyn_framework::UnregisterMessageSink(IAsynMessageEvents* sink) noexcept {
    messages_.remove_sink(sink);
    return S_OK;
}

HRESULT asyn_framework::PostMessage(IAsynMessageEvents* sink, std::uint32_t id, std::uintptr_t param1,
                                    std::uintptr_t param2) noexcept {
    return guarded([&] { return messages_.post(sink, {id, param1, param2}); });
}

HRESULT asyn_framework::SendMessage(IAsynMessageEvents* sink, std::uint32_t id, std::uintptr_t param1,
                                    std::uintptr_t param2) noexcept {
    return guarded([&] { return messages_.send(sink, {id, param1, param2}); });
}

HRESULT asyn_framework::CancelMessages(IAsynMessageEvents* sink) noexcept {
    messages_.cancel(sink);
    return S_OK;
}

HRESULT asyn_framework::IsInFrameworkThread() noexcept {
    return scheduler_->on_own_thread() ? S_OK : S_FALSE;
}

HRESULT asyn_framework::CreateOperation(IAsynIoOperationEvents* sink, IAsynIoOperation** made) noexcept {
    return hand_out(made, [&] { return sink ? operations_.create(*sink) : nullptr; });
}

HRESULT asyn_framework::CompleteOperation(IAsynIoOperation* offered) noexcept {
    return operation::begin(offered, *scheduler_, [&](operation& done) { scheduler_->enqueue(done); });
}

HRESULT asyn_framework::CancelOperations(IAsynIoOperationEvents* sink) noexcept {
    operations_.cancel_all(sink);
    return S_OK;
}

HRESULT asyn_framework::CreateServerSocket(IAsynServerSocket**) noexcept {
    return E_NOTIMPL;
}
HRESULT asyn_framework::CreateTcpSocket(IAsynTcpSocket**) noexcept {
    return E_NOTIMPL;
}
HRESULT asyn_framework::CreateUdpSocket(IAsynUdpSocket**) noexcept {
    return E_NOTIMPL;
}
HRESULT asyn_framework::CreateResolver(IAsynResolver**) noexcept {
    return E_NOTIMPL;
}
HRESULT asyn_framework::CreateFile(IAsynFile**) noexcept {
    return E_NOTIMPL;
}
HRESULT asyn_framework::CreateReceiveLimiter(IAsynReceiveLimiter**) noexcept {
    return E_NOTIMPL;
}
HRESULT asyn_framework::WrapConnection(IAsynTcpSocket*, IAsynReceiveLimiter*, std::uint32_t,
                                       IAsynTcpSocket**) noexcept {
    return E_NOTIMPL;
}

} // namespace vantrel::host
