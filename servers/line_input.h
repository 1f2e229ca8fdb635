// The lines of standard input, handed without their ends to the thread that runs the context.
#pragma once

#include <asio/io_context.hpp>

#include <functional>
#include <string_view>
#include <thread>

namespace vantrel::servers {

/// A thread of its own reads, so the input may be a pipe, a terminal or a regular file, and stays in blocking mode for
/// the processes that share it. The last line needs no end. The end of the input, or an error, ends only the reading.
class line_input {
public:
    line_input(asio::io_context& context, std::function<void(std::string_view)> on_line);
    line_input(const line_input&) = delete;
    line_input& operator=(const line_input&) = delete;
    /// Lines read but not yet handled are dropped when the context is not run again.
    ~line_input();

private:
    void read() const;
    void hand_over(std::string line) const;

    asio::io_context& context_;
    const std::function<void(std::string_view)> on_line_;
    int stop_ = -1; ///< an event descriptor that ends the thread's wait
    std::thread thread_;
};

} // namespace vantrel::servers
