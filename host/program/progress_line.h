#pragma once

#include <chrono>
#include <string_view>

namespace vantrel::host {

/// A line on standard error that is written over and over. It never shows unless that is a terminal.
class progress_line {
public:
    progress_line();

    /// Whether it is worth making a new text.
    bool is_due() const;
    /// The text must be short: a line that wraps cannot be erased.
    void show(std::string_view text);
    /// Makes room for other output.
    void erase();

private:
    const bool on_terminal_;
    bool visible_ = false;
    std::chrono::steady_clock::time_point next_update_;
};

} // namespace vantrel::host
