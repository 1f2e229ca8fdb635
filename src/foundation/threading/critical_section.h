#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace zr::win32::multithread {

/// A lock that the thread which holds it may enter again. Hold it through std::scoped_lock.
class critical_section {
public:
    void enter() {
        mutex_.lock();
        if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    void leave() {
        // The action runs with the lock still held, and whatever it enters and leaves again does not run it anew.
        if (depth_ == 1 && final_leave_action_ && !in_final_leave_action_) {
            in_final_leave_action_ = true;
            final_leave_action_();
            in_final_leave_action_ = false;
        }
        const bool last = --depth_ == 0;
        if (last) owner_.store({}, std::memory_order_relaxed);
        mutex_.unlock();
        if (last && release_action_) release_action_();
    }

    void lock() { enter(); }
    void unlock() { leave(); }

    bool held_by_this_thread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    /// Runs `action` each time the thread that holds the lock is about to let go of it for good. Set it before the
    /// lock is shared.
    void set_final_leave_action(void (*action)()) { final_leave_action_ = action; }
    /// Runs `action` on the thread that let go of the lock for good, once the lock is free. Set it before the lock is
    /// shared.
    void set_release_action(void (*action)()) { release_action_ = action; }

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0; ///< changed only by the holder
    bool in_final_leave_action_ = false;
    void (*final_leave_action_)() = nullptr;
    void (*release_action_)() = nullptr;
};

} // namespace zr::win32::multithread

namespace vantrel {

using zr::win32::multithread::critical_section;

} // namespace vantrel
