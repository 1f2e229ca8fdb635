#pragma once

#include "host/program/descriptor_watch.h"

#include <string>
#include <string_view>

namespace vantrel::host {

/// Hands the lines of standard input, without their ends, to the framework's thread. The last line needs no end, and
/// an error ends the input.
class line_reader {
public:
    line_reader(event_loop& loop, std::function<void(std::string_view)> on_line, std::function<void()> on_end);

    /// The number of the error that ended the input, or 0.
    int error() const { return error_; }

private:
    descriptor_watch::next read_some();

    const std::function<void(std::string_view)> on_line_;
    const std::function<void()> on_end_;
    std::string line_;
    int error_ = 0;
    descriptor_watch watch_;
};

} // namespace vantrel::host
