#pragma once

#include <chrono>
#include <cstdint>

namespace vantrel::platform {

/// Where all of the component's time comes from. Read on any thread.
class clock_source {
public:
    virtual std::chrono::milliseconds uptime() const = 0;
    virtual std::chrono::sys_seconds calendar() const = 0;

protected:
    ~clock_source() = default;
};

/// Puts `source` in the place of the system's clocks; null brings them back.
void set_clock_source(const clock_source* source);

/// Milliseconds since some moment in the past. Wraps every 49.7 days, so compare only differences.
std::uint32_t tick_count();

std::chrono::sys_seconds calendar_time();

/// The calendar's whole seconds since 1970, in the 32 bits in which records and commands keep them.
inline std::uint32_t calendar_seconds() {
    return static_cast<std::uint32_t>(calendar_time().time_since_epoch().count());
}

} // namespace vantrel::platform
