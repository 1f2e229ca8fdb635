#include "host/program/line_reader.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace vantrel::host {
namespace {

constexpr std::size_t read_size = 4096;

} // namespace

line_reader::line_reader(event_loop& loop, std::function<void(std::string_view)> on_line, std::function<void()> on_end)
    : on_line_(std::move(on_line)),
      on_end_(std::move(on_end)),
      watch_(loop, STDIN_FILENO, [this] { return read_some(); }) {}

descriptor_watch::next line_reader::read_some() {
    std::array<char, read_size> chunk{};
    const ssize_t count = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return descriptor_watch::next::go_on;
    if (count <= 0) {
        error_ = count < 0 ? errno : 0;
        if (error_ == 0 && !line_.empty()) on_line_(line_);
        on_end_();
        return descriptor_watch::next::finish;
    }

    for (const char character : std::string_view(chunk.data(), static_cast<std::size_t>(count))) {
        if (character == '\n')
            on_line_(std::exchange(line_, {}));
        else
            line_ += character;
    }
    return descriptor_watch::next::go_on;
}

} // namespace vantrel::host
