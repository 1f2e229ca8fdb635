#pragma once

#include "foundation/threading/critical_section.h"
#include "vantrel/com_ptr.h"
#include "vantrel/framework.h"

namespace vantrel {

class CAsynMessageEvents;

/// The base of whatever hands itself work on the framework's thread. A class whose messages own something calls
/// `cancel_messages` in its own destructor, while its `free_message` can still be reached.
class asyn_message_handler {
public:
    asyn_message_handler(const asyn_message_handler&) = delete;
    asyn_message_handler& operator=(const asyn_message_handler&) = delete;
    virtual ~asyn_message_handler();

    /// From any thread. After false, the caller still owns the parameters.
    bool post_message(std::uint32_t id, std::uintptr_t param1 = 0, std::uintptr_t param2 = 0);
    /// From any thread. Waits until the message has been handled; an exception in `on_message` is a failure.
    HRESULT send_message(std::uint32_t id, std::uintptr_t param1 = 0, std::uintptr_t param2 = 0);
    /// On a thread other than the framework's, this misses a message whose delivery has begun. So the messages of a
    /// guarded handler own nothing, and may come once more.
    void cancel_messages();

protected:
    /// For `guard`, see event_sink.
    explicit asyn_message_handler(critical_section* guard = nullptr);

    /// Runs on the framework's thread, and may destroy the handler.
    virtual void on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) = 0;
    /// Releases what the parameters of a dropped message own.
    virtual void free_message(std::uint32_t /*id*/, std::uintptr_t /*param1*/, std::uintptr_t /*param2*/) {}
    /// No message reaches the handler after this. A guarded handler that other threads destroy calls it first in its
    /// own destructor, holding the guard: once that has returned, a message would find only this base.
    void detach_messages();

private:
    friend CAsynMessageEvents;

    com_ptr<IAsynFramework> framework_;
    com_ptr<CAsynMessageEvents> sink_;
};

} // namespace vantrel
