#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace vantrel::platform {
namespace {

constexpr int no_timeout = -1;

// False after the time-out, and also after a signal.
bool becomes_readable(const file_descriptor& descriptor, int timeout_ms) {
    pollfd request{.fd = descriptor.get(), .events = POLLIN, .revents = 0};
    return ::poll(&request, 1, timeout_ms) > 0;
}

} // namespace

event::event() : counter_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!counter_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void event::set() {
    ::eventfd_write(counter_.get(), 1);
}

void event::reset() {
    eventfd_t count = 0;
    ::eventfd_read(counter_.get(), &count);
}

bool event::is_set() const {
    return becomes_readable(counter_, 0);
}

void event::wait() const {
    while (!becomes_readable(counter_, no_timeout)) {
    }
}

bool event::wait_for(std::chrono::milliseconds timeout) const {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + timeout;
    for (auto left = timeout; left > 0ms; left = ceil<milliseconds>(deadline - steady_clock::now())) {
        const auto slice = std::min<milliseconds::rep>(left.count(), std::numeric_limits<int>::max());
        if (becomes_readable(counter_, static_cast<int>(slice))) return true;
    }
    return is_set();
}

} // namespace vantrel::platform
