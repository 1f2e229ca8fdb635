#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <limits>

namespace vantrel::platform {
namespace {

constexpr std::size_t most_descriptors = 8;

int poll_timeout(std::optional<std::chrono::milliseconds> timeout) {
    if (!timeout) return -1;
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, std::numeric_limits<int>::max()));
}

} // namespace

std::optional<std::size_t> wait_for_readable(std::initializer_list<const file_descriptor*> descriptors,
                                             std::optional<std::chrono::milliseconds> timeout) {
    std::array<pollfd, most_descriptors> requests{};
    const std::size_t count = std::min(descriptors.size(), most_descriptors);
    std::ranges::transform(descriptors.begin(), descriptors.begin() + count, requests.begin(),
                           [](const file_descriptor* descriptor) {
                               return pollfd{.fd = descriptor->get(), .events = POLLIN, .revents = 0};
                           });
    if (::poll(requests.data(), count, poll_timeout(timeout)) <= 0) return std::nullopt;
    for (std::size_t index = 0; index < count; ++index) {
        if (requests[index].revents != 0) return index;
    }
    return std::nullopt;
}

} // namespace vantrel::platform
