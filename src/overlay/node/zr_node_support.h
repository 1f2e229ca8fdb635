// What the node's files share: its clock, spans in whole seconds, and its event log.
#pragma once

#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/ring_keys.h"
#include "platform/clock.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vantrel {

inline std::uint32_t in_seconds(std::chrono::seconds span) {
    return static_cast<std::uint32_t>(span.count());
}

inline void node_log(std::string_view text) {
    NetworkEventRecorder::Instance().record(text);
}

} // namespace vantrel
