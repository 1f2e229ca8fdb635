/*
 * Rewrites one terminal line in place, at most once in 200 ms if the caller asks is_due() before
 * show(), which checks neither the time nor the terminal itself.
 */
#include "host/program/progress_line.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <utility>

namespace vantrel::host {
namespace {

constexpr std::chrono::milliseconds update_interval{200};
constexpr std::string_view erase_line = "\r\x1B[K";

} // namespace

progress_line::progress_line() : on_terminal_(::isatty(STDERR_FILENO) != 0) {}

bool progress_line::is_due() const {
    // next_update_ starts at the clock's epoch, so the first text need not wait.
    return on_terminal_ && std::chrono::steady_clock::now() >= next_update_;
}

void progress_line::show(std::string_view text) {
    std::cerr << std::string(erase_line).append(text);
    visible_ = true;
    next_update_ = std::chrono::steady_clock::now() + update_interval;
}

void progress_line::erase() {
    // A second call in a row writes nothing.
    if (std::exchange(visible_, false)) std::cerr << erase_line;
}

} // namespace vantrel::host
