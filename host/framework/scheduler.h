#pragma once

#include "host/framework/intrusive_list.h"
#include "host/framework/unique_descriptor.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vantrel::host {

using scheduler_lock = std::unique_lock<std::mutex>;

/// Something for the framework's thread to do. Its owner withdraws it before destroying it.
class task : public list_node {
public:
    /// Entered with the lock, which it gives up to call out. From then on any thread may destroy the task.
    virtual void run(scheduler_lock& lock) = 0;

protected:
    ~task() = default;

private:
    friend class scheduler;
    using agenda = std::multimap<std::chrono::nanoseconds, task*>;

    std::optional<agenda::iterator> appointment_;
};

/// The one queue through which completions, messages, due timers and ready sockets pass, first come first served, and
/// the one lock that guards all of the framework's state. Nothing foreign is called, and no reference is released,
/// with that lock held.
class scheduler {
public:
    using duration = std::chrono::nanoseconds;

    explicit scheduler(std::function<duration()> clock);
    ~scheduler();

    [[nodiscard]] scheduler_lock lock() { return scheduler_lock(mutex_); }
    bool on_own_thread() const { return std::this_thread::get_id() == thread_; }

    // The caller holds the lock for all that follows.

    /// Waits up to `patience` for work and does a bounded share of it. False when there was none.
    bool turn(scheduler_lock& lock, duration patience);
    /// Ends the wait of a `turn`.
    void wake();

    /// A task that is queued already keeps its place.
    void enqueue(task& work);
    void enqueue_at(task& work, duration deadline);
    void withdraw(task& work);

    duration now() const { return clock_(); }
    std::optional<duration> time_to_next_deadline() const;

    /// From here on no turn is taken and the clock may be gone, so no work may be accepted.
    void close() { closed_ = true; }
    bool closed() const { return closed_; }

private:
    friend class watched_socket;
    struct reactor;

    void collect_ready_sockets(scheduler_lock& lock, duration patience);
    void collect_due_tasks();

    const std::function<duration()> clock_;
    const std::thread::id thread_ = std::this_thread::get_id();
    const std::unique_ptr<reactor> reactor_;
    std::mutex mutex_;
    intrusive_list<task> queue_;
    task::agenda agenda_;
    bool sleeping_ = false;
    bool closed_ = false;
};

/// A socket whose readiness queues tasks. Used, and closed before its end, under the scheduler's lock.
class watched_socket {
public:
    enum class readiness { readable, writable };

    explicit watched_socket(scheduler& owner) : scheduler_(owner) {}

    /// Takes the place of the present socket. Returns 0 or an error number.
    int assign(unique_descriptor socket);
    void close();

    explicit operator bool() const { return state_ != nullptr; }
    /// While there is no socket, a number that every system call refuses.
    int get() const;

    /// Queues `work` once, in place of any task named before. It may find that the socket would still block.
    void enqueue_when(readiness wanted, task& work);

private:
    struct state;

    scheduler& scheduler_;
    std::shared_ptr<state> state_;
};

} // namespace vantrel::host
