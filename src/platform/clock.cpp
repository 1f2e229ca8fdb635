#include "platform/clock.h"

#include <atomic>

namespace vantrel::platform {
namespace {

class system_clocks final : public clock_source {
public:
    std::chrono::milliseconds uptime() const override {
        return std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }

    std::chrono::sys_seconds calendar() const override {
        return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    }
};

constinit const system_clocks system_source;
constinit std::atomic<const clock_source*> current_source{&system_source};

} // namespace

void set_clock_source(const clock_source* source) {
    current_source = source ? source : &system_source;
}

std::uint32_t tick_count() {
    return static_cast<std::uint32_t>(current_source.load()->uptime().count());
}

std::chrono::sys_seconds calendar_time() {
    return current_source.load()->calendar();
}

} // namespace vantrel::platform
