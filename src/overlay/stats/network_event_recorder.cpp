/*
 * Keeps a bounded list of event lines in memory, each prefixed with the local time of day.
 */
#include "overlay/stats/network_event_recorder.h"

#include "foundation/base/singleton.h"
#include "overlay/common/local_node_info.h"
#include "platform/clock.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace vantrel {
namespace {

/// "hh:mm:ss" of the local time of day.
std::string time_of_day() {
    const std::time_t now = std::chrono::system_clock::to_time_t(platform::calendar_time());
    const std::tm* local = std::localtime(&now); // framework thread only, so the shared result is safe
    // The fallback has the same eight characters as a normal stamp, so the text after it stays
    // aligned.
    if (!local) return "00:00:00";
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02d:%02d:%02d", local->tm_hour, local->tm_min, local->tm_sec);
    return text.data();
}

} // namespace

NetworkEventRecorder& NetworkEventRecorder::Instance() {
    return singleton<NetworkEventRecorder>::create();
}

void NetworkEventRecorder::Destroy() {
    singleton<NetworkEventRecorder>::destroy();
}

void NetworkEventRecorder::record(std::string_view text) {
    if (GetLocalNodeInfo().is_local_ssn) return;
    // The list is emptied whole rather than trimmed: with 100 lines held, the next record leaves
    // just one, its own.
    if (lines_.size() >= max_lines) lines_.clear();
    std::string line = time_of_day();
    line += "  ";
    line += text;
    lines_.push_back(std::move(line));
}

} // namespace vantrel
