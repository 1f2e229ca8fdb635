#include "foundation/async/timeout_handler.h"

#include "foundation/async/event_sink.h"
#include "foundation/async/framework_holder.h"

#include <algorithm>
#include <limits>

namespace vantrel {

/// Serves one setting of one timer. Detaching it stops even an expiry that the framework has set out to deliver.
class CAsynTimerEvents final : public event_sink<IAsynTimerEvents, timeout_handler> {
public:
    CAsynTimerEvents(timeout_handler& handler, timeout_handler::timer_mode mode)
        : event_sink(handler, handler.guard_), mode_(mode) {}

    HRESULT OnTimer(std::uint32_t timer_id) noexcept override {
        const com_ptr alive(this);
        return forward([&](timeout_handler& handler) {
            if (mode_ == timeout_handler::timer_mode::once) handler.timers_.erase(timer_id);
            handler.on_timeout(timer_id);
        });
    }

private:
    timeout_handler::timer_mode mode_;
};

timeout_handler::timeout_handler(critical_section* guard) : framework_(&framework_holder::require()), guard_(guard) {}

timeout_handler::~timeout_handler() {
    kill_all_timers();
}

void timeout_handler::set_timer(std::chrono::milliseconds interval, std::uint32_t timer_id, timer_mode mode) {
    kill_timer(timer_id);
    const auto& sink = timers_.emplace(timer_id, make_com<CAsynTimerEvents>(*this, mode)).first->second;
    const auto interval_ms = std::clamp<std::int64_t>(interval.count(), 0, std::numeric_limits<std::uint32_t>::max());
    framework_->SetTimer(sink.get(), timer_id, static_cast<std::uint32_t>(interval_ms), mode == timer_mode::repeating);
}

void timeout_handler::kill_timer(std::uint32_t timer_id) {
    const auto timer = timers_.extract(timer_id);
    if (!timer) return;
    timer.mapped()->detach();
    framework_->KillTimer(timer.mapped().get(), timer_id);
}

void timeout_handler::kill_all_timers() {
    for (const auto& [timer_id, sink] : std::exchange(timers_, {})) {
        sink->detach();
        framework_->KillAllTimers(sink.get());
    }
}

} // namespace vantrel
