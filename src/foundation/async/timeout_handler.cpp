#include "foundation/async/timeout_handler.h"

#include "foundation/async/event_sink.h"
#include "foundation/async/framework_holder.h"

#include <algorithm>
#include <limits>

namespace vantrel {

class CAsynTimerEvents final : public event_sink<IAsynTimerEvents, timeout_handler> {
public:
    using event_sink::event_sink;

    HRESULT OnTimer(std::uint32_t timer_id) noexcept override {
        return forward([=](timeout_handler& handler) { handler.on_timeout(timer_id); });
    }
};

timeout_handler::timeout_handler(critical_section* guard)
    : framework_(&framework_holder::require()), sink_(make_com<CAsynTimerEvents>(*this, guard)) {}

timeout_handler::~timeout_handler() {
    sink_->detach();
    kill_all_timers();
}

void timeout_handler::set_timer(std::chrono::milliseconds interval, std::uint32_t timer_id, timer_mode mode) {
    const auto interval_ms = std::clamp<std::int64_t>(interval.count(), 0, std::numeric_limits<std::uint32_t>::max());
    framework_->SetTimer(sink_.get(), timer_id, static_cast<std::uint32_t>(interval_ms), mode == timer_mode::repeating);
}

void timeout_handler::kill_timer(std::uint32_t timer_id) {
    framework_->KillTimer(sink_.get(), timer_id);
}

void timeout_handler::kill_all_timers() {
    framework_->KillAllTimers(sink_.get());
}

} // namespace vantrel
