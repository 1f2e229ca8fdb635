// What the node's files share: its clock in whole seconds and its event log.
#pragma once

#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/ring_keys.h"
#include "platform/clock.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vantrel {

/// The calendar's seconds, as the node's connections keep their times.
inline std::uint32_t now_seconds() {
    return static_cast<std::uint32_t>(platform::calendar_time().time_since_epoch().count());
}

inline std::uint32_t in_seconds(std::chrono::seconds span) {
    return static_cast<std::uint32_t>(span.count());
}

inline void node_log(std::string_view text) {
    NetworkEventRecorder::Instance().record(text);
}

} // namespace vantrel
