#include "transfer/runtime/delta_timer.h"

#include "foundation/base/exception_barrier.h"
#include "transfer/runtime/transfer_layer_lock.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace vantrel {

void delta_timer::set(std::uint32_t ticks, timer_handler& handler, timer_id id) {
    const std::scoped_lock hold(lock_);
    if (!open_) return;
    const std::uint64_t due = now_ + std::max<std::uint32_t>(ticks, 1);
    const timer_key key{&handler, id};
    if (const auto armed = armed_.find(key); armed != armed_.end()) {
        due_.erase(armed->second);
        armed->second = due_.emplace(due, key);
    } else {
        armed_.emplace(key, due_.emplace(due, key));
    }
}

void delta_timer::kill(timer_handler& handler, timer_id id) {
    const std::scoped_lock hold(lock_);
    if (const auto armed = armed_.find({&handler, id}); armed != armed_.end()) remove(armed);
}

void delta_timer::kill_all(timer_handler& handler) {
    const std::scoped_lock hold(lock_);
    constexpr auto lowest_id = timer_id{std::numeric_limits<std::underlying_type_t<timer_id>>::min()};
    auto armed = armed_.lower_bound({&handler, lowest_id});
    while (armed != armed_.end() && armed->first.first == &handler) remove(armed++);
}

void delta_timer::clear() {
    const std::scoped_lock hold(lock_);
    armed_.clear();
    due_.clear();
}

void delta_timer::open() {
    const std::scoped_lock hold(lock_);
    open_ = true;
}

void delta_timer::close() {
    const std::scoped_lock hold(lock_);
    clear();
    open_ = false;
    now_ = 0;
}

void delta_timer::tick() {
    const std::scoped_lock hold_layer(transfer_layer_lock());
    const std::scoped_lock hold(lock_);
    if (!open_) return;
    ++now_;
    while (!due_.empty() && due_.begin()->first <= now_) {
        const timer_key fired = due_.begin()->second;
        armed_.erase(fired);
        due_.erase(due_.begin());
        // A handler that fails must not cost the others their timers, nor leave the locks held.
        exception_barrier([&fired] { fired.first->on_timer(fired.second); });
    }
}

void delta_timer::remove(std::map<timer_key, due_index::iterator, key_order>::iterator timer) {
    due_.erase(timer->second);
    armed_.erase(timer);
}

} // namespace vantrel
