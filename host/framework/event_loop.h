#pragma once

#include "vantrel/com_ptr.h"
#include "vantrel/framework.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel::host {

class asyn_framework;
class scheduler;

/// Owns the framework. The thread that constructs the loop is the framework's thread: it runs and destroys the loop.
class event_loop {
public:
    using duration = std::chrono::nanoseconds;
    /// The time since any fixed moment. It never goes back, and is read on any thread.
    using time_source = std::function<duration()>;

    static duration steady_time() { return std::chrono::steady_clock::now().time_since_epoch(); }

    explicit event_loop(time_source clock = steady_time);
    event_loop(const event_loop&) = delete;
    event_loop& operator=(const event_loop&) = delete;
    /// Drops all that is queued and releases every sink. Objects that live on refuse all work.
    ~event_loop();

    com_ptr<IAsynFramework> framework() const;

    /// Returns after `stop`, even one that came first, and may then be called again.
    void run();
    /// Does a bounded share of the work that is ready, after waiting up to `patience` of real time for some. False
    /// when it found none, which may be before that time is up.
    bool poll(duration patience = {});
    /// By the time source; nothing when no timer runs.
    std::optional<duration> time_to_next_timer() const;

    /// Any thread may call these two, though no signal handler. The function must not throw.
    void stop();
    void post(std::function<void()> function);

private:
    const std::shared_ptr<scheduler> scheduler_;
    const com_ptr<asyn_framework> framework_;
    const com_ptr<IAsynMessageEvents> function_sink_;
    bool stop_requested_ = false; // under the scheduler's lock
};

} // namespace vantrel::host
