/*
 * Serves a plug-in's requests for timers, messages, I/O operations, sockets, resolvers and files
 * by checking arguments and passing the work to tables and objects that share one scheduler.
 * Methods that create an object go through hand_out, which sets the rules for the out pointer and
 * refuses once the scheduler is closed. A wrapped connection is also entered in a list, so that
 * shut_down can find the plug-in's socket and let go of it.
 */
#include "host/framework/asyn_framework.h"

#include "host/framework/connection_wrapper.h"
#include "host/framework/errors.h"
#include "host/framework/file.h"
#include "host/framework/resolver.h"
#include "host/framework/server_socket.h"
#include "host/framework/tcp_socket.h"
#include "host/framework/udp_socket.h"

namespace vantrel::host {

asyn_framework::asyn_framework(std::shared_ptr<scheduler> owner) : scheduler_(std::move(owner)) {}

void asyn_framework::shut_down() {
    {
        // Closing comes first, under the lock, so that hand_out already refuses new objects while
        // the tables below are being emptied.
        const auto lock = scheduler_->lock();
        scheduler_->close();
    }
    messages_.clear();
    timers_.clear();
    operations_.clear();
    // Each round takes one socket under the lock and frees the lock before the com_ptr goes out of
    // scope, so a release that runs plug-in code does not run under it. The loop ends only on an
    // empty list, so take() has to unlink the entry too.
    for (auto lock = scheduler_->lock(); !wrapped_connections_.empty(); lock.lock()) {
        const com_ptr connection = wrapped_connections_.front().take();
        lock.unlock();
    }
}

template <class Interface>
HRESULT asyn_framework::hand_out(Interface** object, auto make) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The lock lasts only for this if statement, so make() runs with it free and may lock for
    // itself. The scheduler can therefore close in between, which is why WrapConnection asks
    // again.
    if (const auto lock = scheduler_->lock(); scheduler_->closed()) return E_UNEXPECTED;
    return guarded([&] {
        *object = make().detach();
        // A null from make() becomes E_FAIL: CreateOperation with a null sink ends here, not in
        // E_POINTER.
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
    return operation::complete(offered, *scheduler_);
}

HRESULT asyn_framework::CancelOperations(IAsynIoOperationEvents* sink) noexcept {
    operations_.cancel_all(sink);
    return S_OK;
}

HRESULT asyn_framework::CreateServerSocket(IAsynServerSocket** socket) noexcept {
    return hand_out(socket, [&] { return make_com<server_socket>(scheduler_, names_); });
}

HRESULT asyn_framework::CreateTcpSocket(IAsynTcpSocket** socket) noexcept {
    return hand_out(socket, [&] { return make_com<tcp_socket>(scheduler_, names_, watched_socket(*scheduler_)); });
}

HRESULT asyn_framework::CreateUdpSocket(IAsynUdpSocket** socket) noexcept {
    return hand_out(socket, [&] { return make_com<udp_socket>(scheduler_); });
}

HRESULT asyn_framework::CreateResolver(IAsynResolver** made) noexcept {
    return hand_out(made, [&] { return make_com<resolver>(scheduler_, names_); });
}

HRESULT asyn_framework::CreateFile(IAsynFile** made) noexcept {
    return hand_out(made, [&] { return make_com<file>(scheduler_); });
}

HRESULT asyn_framework::CreateReceiveLimiter(IAsynReceiveLimiter** limiter) noexcept {
    return hand_out(limiter, [] { return make_com<receive_limiter>(); });
}

HRESULT asyn_framework::WrapConnection(IAsynTcpSocket* connection, IAsynReceiveLimiter* limiter, std::uint32_t,
                                       IAsynTcpSocket** device) noexcept {
    return hand_out(device, [&]() -> com_ptr<connection_wrapper> {
        // The cast yields null both for no limiter and for a foreign implementation. The next line
        // tells them apart: the first means no limit, the second is refused.
        const com_ptr own_limiter(dynamic_cast<receive_limiter*>(limiter));
        if (!connection || (limiter && !own_limiter)) return nullptr;

        const auto link = std::make_shared<wrapped_connection>();
        auto wrapper = make_com<connection_wrapper>(scheduler_, operations_, link, own_limiter);
        // Declared after wrapper, so on the early return the lock is freed before the unused
        // wrapper is released. Checking and listing under one lock means that shut_down either
        // finds this entry or has already closed the scheduler.
        const auto lock = scheduler_->lock();
        if (scheduler_->closed()) return nullptr;
        link->socket = com_ptr(connection);
        wrapped_connections_.push_back(*link);
        return wrapper;
    });
}

} // namespace vantrel::host
