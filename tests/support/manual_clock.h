#pragma once

#include "platform/clock.h"

#include <atomic>

namespace vantrel::test {

/// The component's clock for as long as it lives. It moves only when told to.
class manual_clock final : public platform::clock_source {
public:
    static constexpr std::chrono::sys_days calendar_at_zero{std::chrono::year{2020} / 1 / 1};

    explicit manual_clock(std::chrono::milliseconds start = {}) : uptime_(start) { platform::set_clock_source(this); }
    ~manual_clock() { platform::set_clock_source(nullptr); }

    void advance(std::chrono::milliseconds step) { uptime_ = uptime() + step; }

    std::chrono::milliseconds uptime() const override { return uptime_; }
    std::chrono::sys_seconds calendar() const override {
        return calendar_at_zero + std::chrono::floor<std::chrono::seconds>(uptime());
    }

private:
    std::atomic<std::chrono::milliseconds> uptime_;
};

} // namespace vantrel::test
