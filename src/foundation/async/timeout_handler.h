#pragma once

#include "foundation/threading/critical_section.h"
#include "vantrel/com_ptr.h"
#include "vantrel/framework.h"

#include <chrono>
#include <map>

namespace vantrel {

class CAsynTimerEvents;

/// The base of whatever uses the framework's timers. They end with it.
class timeout_handler {
public:
    enum class timer_mode { once, repeating };

    timeout_handler(const timeout_handler&) = delete;
    timeout_handler& operator=(const timeout_handler&) = delete;
    virtual ~timeout_handler();

    /// A timer that is running starts anew.
    void set_timer(std::chrono::milliseconds interval, std::uint32_t timer_id, timer_mode mode = timer_mode::once);
    void kill_timer(std::uint32_t timer_id);
    void kill_all_timers();

protected:
    /// For `guard`, see event_sink.
    explicit timeout_handler(critical_section* guard = nullptr);

    /// Runs on the framework's thread, and may destroy the handler.
    virtual void on_timeout(std::uint32_t timer_id) = 0;

private:
    friend CAsynTimerEvents;

    com_ptr<IAsynFramework> framework_;
    critical_section* const guard_;
    std::map<std::uint32_t, com_ptr<CAsynTimerEvents>> timers_;
};

} // namespace vantrel
