#pragma once

#include "platform/event.h"

#include <thread>

namespace zr::win32::multithread {

/// A worker that one owner starts and stops. A derived class calls `stop` in its own destructor, before the members
/// that `run` uses are gone.
class thread {
public:
    enum class start_mode { running, suspended };

    virtual ~thread();

    /// Does nothing while a thread exists. A suspended thread only waits to be stopped.
    void start(start_mode mode = start_mode::running);
    /// Waits, with no limit, until `run` has returned.
    void stop();

protected:
    /// Returns soon after the stop event is set. When an exception escapes, it is reported and `run` starts again.
    virtual void run() = 0;

    const vantrel::platform::event& stop_event() const { return stop_event_; }

private:
    void run_until_it_returns();

    vantrel::platform::event stop_event_;
    std::thread worker_;
};

} // namespace zr::win32::multithread
