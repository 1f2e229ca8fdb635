// One wheel of the reliable-UDP timers.
#pragma once

#include "foundation/threading/critical_section.h"
#include "transfer/runtime/udt_timer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace vantrel {

/// The armed timers of one wheel, in the order in which they fall due: by due tick, and on one tick in the order in
/// which they were set. A handler has at most one timer per id here. Each operation takes the wheel's own lock, which
/// the thread that holds it may take again, so handlers may set and kill timers from `on_timer`.
class delta_timer {
public:
    /// Arms the timer `ticks` ticks from now (0 counts as 1), or moves it there when it is armed already.
    void set(std::uint32_t ticks, timer_handler& handler, timer_id id);
    /// Does nothing when the timer is not armed.
    void kill(timer_handler& handler, timer_id id);
    void kill_all(timer_handler& handler);
    /// Forgets every timer without firing it.
    void clear();

    /// While closed, the wheel is empty, counts from 0 and ignores `set`. It is open from its construction.
    void open();
    void close();

    /// One tick: under the transfer-layer lock and then the wheel's, fires the timers that are now due. An exception
    /// that leaves a handler is reported on standard error, and the other timers still fire.
    void tick();

private:
    using timer_key = std::pair<timer_handler*, timer_id>;
    struct key_order {
        bool operator()(const timer_key& left, const timer_key& right) const {
            if (left.first != right.first) return std::less<>()(left.first, right.first);
            return left.second < right.second;
        }
    };
    /// A multimap keeps equal keys in the order of insertion, which is the firing order on one tick.
    using due_index = std::multimap<std::uint64_t, timer_key>;

    void remove(std::map<timer_key, due_index::iterator, key_order>::iterator timer);

    critical_section lock_;
    bool open_ = true;
    std::uint64_t now_ = 0; ///< ticks since the wheel was opened; 64 bits, so that due ticks never wrap
    due_index due_;
    std::map<timer_key, due_index::iterator, key_order> armed_;
};

} // namespace vantrel
