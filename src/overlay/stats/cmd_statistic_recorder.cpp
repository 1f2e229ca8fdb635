/*
 * Pairs each answer with the oldest waiting request of its command and folds the result into one
 * running total per request id. `record` does the pairing and hands a single-exchange statistic to
 * `add`, which can also be called directly. `take_all` moves the totals out and starts a new
 * period, while requests still waiting carry over to it. The traffic counters are separate from
 * this and are cleared only by `reset_traffic`.
 */
#include "overlay/stats/cmd_statistic_recorder.h"

#include "foundation/base/singleton.h"
#include "overlay/common/local_node_info.h"
#include "platform/clock.h"

namespace vantrel {
namespace {

/// The local SSN reports nothing, so it keeps nothing either.
bool on_local_ssn() {
    return GetLocalNodeInfo().is_local_ssn;
}

} // namespace

CmdStatisticRecorder& CmdStatisticRecorder::Instance() {
    return singleton<CmdStatisticRecorder>::create();
}

CmdStatisticRecorder* CmdStatisticRecorder::existing() {
    return singleton<CmdStatisticRecorder>::instance();
}

void CmdStatisticRecorder::Destroy() {
    singleton<CmdStatisticRecorder>::destroy();
}

void CmdStatisticRecorder::record(std::uint16_t command_id, std::uint32_t bytes, bool is_answer) {
    if (on_local_ssn()) return;
    const std::uint32_t now_tick = platform::tick_count();
    if (!is_answer) {
        // Only requests create a queue; the answer path uses `find`, so a stray answer leaves no
        // empty entry behind.
        std::deque<pending_request>& queue = pending_[command_id];
        // A request whose answer never came would otherwise stay for good, and be taken for a later one's.
        if (queue.size() >= max_pending) queue.pop_front();
        queue.push_back({now_tick, bytes});
        return;
    }
    // An answer's id is one above its request's: answer 8 looks in the queue of request 7, and the
    // total is kept under 7.
    const auto request_id = static_cast<std::uint16_t>(command_id - 1);
    const auto queue = pending_.find(request_id);
    if (queue == pending_.end() || queue->second.empty()) return;
    const pending_request request = queue->second.front();
    queue->second.pop_front();
    if (queue->second.empty()) pending_.erase(queue);

    overlay::cmdstatistic statistic;
    statistic.commandid = request_id;
    statistic.sendnum = 1;
    statistic.sendbyte = request.bytes;
    statistic.recvnum = 1;
    statistic.recvbyte = bytes;
    // Unsigned subtraction survives one wrap of the 32-bit tick: sent at 0xFFFFFFF0 and answered
    // at 0x10 gives 32.
    statistic.respmicrosecond = now_tick - request.sent_tick; // milliseconds, whatever the wire calls them
    statistic.starttime = statistic.endtime = platform::calendar_seconds();
    add(statistic);
}

void CmdStatisticRecorder::add(const overlay::cmdstatistic& statistic) {
    if (on_local_ssn()) return;
    const std::uint32_t now = platform::calendar_seconds();
    // The first statistic of an id opens its total and fixes the start time; later ones only add
    // to the sums and move the end time. Both come from the clock here, not from the times in
    // `statistic`.
    auto [entry, is_new] = aggregates_.try_emplace(statistic.commandid);
    overlay::cmdstatistic& total = entry->second;
    if (is_new) {
        total.commandid = statistic.commandid;
        total.starttime = now;
    }
    total.sendnum += statistic.sendnum;
    total.sendbyte += statistic.sendbyte;
    total.recvnum += statistic.recvnum;
    total.recvbyte += statistic.recvbyte;
    total.respmicrosecond += statistic.respmicrosecond;
    total.endtime = now;
}

void CmdStatisticRecorder::take_all(std::vector<overlay::cmdstatistic>& out) {
    if (on_local_ssn()) return;
    // Appends to `out`, keeping what it already holds. The totals are moved from, so the map must
    // be cleared before the next `add`.
    for (auto& [id, total] : aggregates_) out.push_back(std::move(total));
    aggregates_.clear();
}

void CmdStatisticRecorder::count_sent(std::uint64_t bytes) {
    if (!on_local_ssn()) sent_.add(bytes);
}

void CmdStatisticRecorder::count_received(std::uint64_t bytes) {
    if (!on_local_ssn()) received_.add(bytes);
}

void CmdStatisticRecorder::count_relayed(std::uint64_t bytes) {
    if (!on_local_ssn()) relayed_.add(bytes);
}

void CmdStatisticRecorder::count_relay_answer(std::uint64_t bytes) {
    if (!on_local_ssn()) relay_answers_.add(bytes);
}

void CmdStatisticRecorder::reset_traffic() {
    sent_ = received_ = relayed_ = relay_answers_ = {};
}

} // namespace vantrel
