#include "servers/line_input.h"

#include <asio/post.hpp>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace vantrel::servers {
namespace {

constexpr std::size_t read_size = 4096;

} // namespace

line_input::line_input(asio::io_context& context, std::function<void(std::string_view)> on_line)
    : context_(context), on_line_(std::move(on_line)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (stop_ < 0) throw std::system_error(errno, std::generic_category(), "cannot read standard input");
    thread_ = std::thread([this] { read(); });
}

line_input::~line_input() {
    ::eventfd_write(stop_, 1);
    thread_.join();
    ::close(stop_);
}

void line_input::read() const {
    std::array watched{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{stop_, POLLIN, 0}};
    std::array<char, read_size> chunk{};
    std::string line;
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) continue; // a signal
        if (watched[1].revents != 0) return;

        const ssize_t count = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) {
            if (!line.empty()) hand_over(std::move(line));
            return;
        }
        for (const char character : std::string_view(chunk.data(), static_cast<std::size_t>(count))) {
            if (character == '\n')
                hand_over(std::exchange(line, {}));
            else
                line += character;
        }
    }
}

void line_input::hand_over(std::string line) const {
    asio::post(context_, [this, line = std::move(line)] { on_line_(line); });
}

} // namespace vantrel::servers
