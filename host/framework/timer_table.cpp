#include "host/framework/timer_table.h"

#include <algorithm>
#include <limits>

namespace vantrel::host {
namespace {

constexpr std::chrono::milliseconds shortest_period{1};

} // namespace

HRESULT timer_table::set(IAsynTimerEvents& sink, std::uint32_t id, std::chrono::milliseconds interval, bool repeat) {
    const auto lock = scheduler_.lock();
    if (scheduler_.closed()) return E_UNEXPECTED;

    const key name{&sink, id};
    timer& entry = timers_.try_emplace(name, *this, name).first->second;
    entry.deadline = scheduler_.now() + interval;
    entry.period.reset();
    if (repeat) entry.period = std::max(interval, shortest_period);
    scheduler_.enqueue_at(entry, entry.deadline);
    return S_OK;
}

void timer_table::kill(IAsynTimerEvents* sink, std::uint32_t id) {
    auto lock = scheduler_.lock();
    const auto [first, last] = timers_.equal_range({sink, id});
    remove(first, last, lock);
}

void timer_table::kill_all(IAsynTimerEvents* sink) {
    auto lock = scheduler_.lock();
    remove(timers_.lower_bound({sink, 0}), timers_.upper_bound({sink, std::numeric_limits<std::uint32_t>::max()}),
           lock);
}

void timer_table::clear() {
    auto lock = scheduler_.lock();
    remove(timers_.begin(), timers_.end(), lock);
}

void timer_table::remove(timer_map::iterator first, timer_map::iterator last, scheduler_lock& lock) {
    timer_map removed;
    while (first != last) {
        scheduler_.withdraw(first->second);
        removed.insert(timers_.extract(first++));
    }
    lock.unlock();
}

void timer_table::fire(timer& due, scheduler_lock& lock) {
    const com_ptr sink = due.sink;
    const std::uint32_t id = due.id;
    timer_map::node_type spent;
    if (const auto period = due.period) {
        // Keeps to its beat, and skips the beats that it has missed.
        const auto missed = (scheduler_.now() - due.deadline) / *period;
        due.deadline += (missed + 1) * *period;
        scheduler_.enqueue_at(due, due.deadline);
    } else {
        spent = timers_.extract({sink.get(), id});
    }
    lock.unlock();
    sink->OnTimer(id);
}

} // namespace vantrel::host
