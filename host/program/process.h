// What every program of the stand-in host does as a process.
#pragma once

#include "host/program/descriptor_watch.h"

#include <string_view>

namespace vantrel::host {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

/// One line on standard error, behind the program's name.
void print_error(std::string_view message);

/// Runs the body of a program, before any thread exists. SIGINT and SIGTERM wait for a `stop_on_signal`, a broken pipe
/// is a mere error, and an exception becomes its message and `exit_failure`.
int run_program(const std::function<int()>& body);

/// Stops the loop at SIGINT or SIGTERM, even at one that came before this was made.
class stop_on_signal {
public:
    explicit stop_on_signal(event_loop& loop);

    bool signalled() const { return signalled_; }

private:
    bool signalled_ = false;
    platform::file_descriptor signals_;
    descriptor_watch watch_;
};

} // namespace vantrel::host
