#pragma once

#include "foundation/base/exception_barrier.h"
#include "foundation/com/unknown.h"
#include "foundation/threading/critical_section.h"

#include <mutex>

namespace vantrel {

/// What the framework calls in a handler's place. The framework may keep it longer than the handler lives, so the
/// handler detaches it when it goes.
///
/// A handler without a guard is destroyed, and its timers and operations are managed, on the framework's thread only.
/// One that other threads use as well names the lock under which all that happens, a lock that outlives the sink, and
/// gets its callbacks with that lock held.
template <class Interface, class Handler>
class event_sink : public CUnknownMultiThread<Interface> {
public:
    event_sink(Handler& handler, critical_section* guard) : handler_(&handler), guard_(guard) {}

    /// Waits for a callback under way on another thread; from inside a callback, the rest of it finds no handler.
    void detach() {
        const auto held = guard_ ? std::unique_lock(*guard_) : std::unique_lock<critical_section>();
        handler_ = nullptr;
    }

protected:
    HRESULT forward(std::invocable<Handler&> auto call) noexcept {
        return exception_barrier([&] {
            const auto held = guard_ ? std::unique_lock(*guard_) : std::unique_lock<critical_section>();
            if (handler_) call(*handler_);
        });
    }

private:
    Handler* handler_;
    critical_section* const guard_;
};

} // namespace vantrel
