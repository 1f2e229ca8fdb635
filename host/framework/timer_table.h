#pragma once

#include "host/framework/scheduler.h"
#include "vantrel/com_ptr.h"
#include "vantrel/framework.h"

namespace vantrel::host {

/// The running timers, by sink and id. Any thread may call it.
class timer_table {
public:
    explicit timer_table(scheduler& owner) : scheduler_(owner) {}

    HRESULT set(IAsynTimerEvents& sink, std::uint32_t id, std::chrono::milliseconds interval, bool repeat);
    void kill(IAsynTimerEvents* sink, std::uint32_t id);
    void kill_all(IAsynTimerEvents* sink);
    void clear();

private:
    using key = std::pair<IAsynTimerEvents*, std::uint32_t>;

    struct timer final : task {
        timer(timer_table& owner, key name) : table(owner), sink(name.first), id(name.second) {}
        void run(scheduler_lock& lock) override { table.fire(*this, lock); }

        timer_table& table;
        com_ptr<IAsynTimerEvents> sink;
        std::uint32_t id;
        scheduler::duration deadline{};
        std::optional<scheduler::duration> period;
    };
    using timer_map = std::map<key, timer>;

    void fire(timer& due, scheduler_lock& lock);
    /// Gives up the lock, to release the sinks.
    void remove(timer_map::iterator first, timer_map::iterator last, scheduler_lock& lock);

    scheduler& scheduler_;
    timer_map timers_;
};

} // namespace vantrel::host
