// What every program of the stand-in host does as a process.
#pragma once

#include "host/framework/event_loop.h"
#include "platform/event.h"

#include <atomic>
#include <string_view>
#include <thread>

namespace vantrel::host {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

/// One line on standard error, behind the program's name.
void print_error(std::string_view message);

/// Runs the body of a program, before any thread exists. SIGINT and SIGTERM wait for a `stop_on_signal`, a broken pipe
/// is a mere error, and an exception becomes its message and `exit_failure`.
int run_program(const std::function<int()>& body);

/// Stops the loop at SIGINT or SIGTERM, even at one that came before this was made. Should this still live some
/// seconds later, because the loop is stuck on an output that nobody reads, it ends the process with `exit_failure`.
class stop_on_signal {
public:
    explicit stop_on_signal(event_loop& loop);
    ~stop_on_signal();

    bool signalled() const { return signalled_; }

private:
    void watch(event_loop& loop);

    std::atomic<bool> signalled_ = false;
    platform::event dismissed_;
    std::thread watcher_;
};

} // namespace vantrel::host
