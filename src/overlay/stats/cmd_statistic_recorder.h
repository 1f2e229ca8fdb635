// Times the overlay's requests against their answers and sums its command traffic, for a super node's reports.
#pragma once

#include "overlay/wire/netid.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace vantrel {

struct command_traffic {
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    void add(std::uint64_t more_bytes) {
        bytes += more_bytes;
        ++count;
    }
};

/// Process-wide, made on first use, deleted at the overlay's stop. Framework thread only. Every operation does nothing
/// on the local SSN.
class CmdStatisticRecorder {
public:
    /// Requests of one id that wait for their answers; the oldest goes first.
    static constexpr std::size_t max_pending = 64;

    static CmdStatisticRecorder& Instance();
    /// Null while there is none.
    static CmdStatisticRecorder* existing();
    static void Destroy();

    /// A request is queued under its id; an answer takes the oldest request of id - 1.
    void record(std::uint16_t command_id, std::uint32_t bytes, bool is_answer);
    void add(const overlay::cmdstatistic& statistic);
    /// The aggregates in id order, which are then emptied.
    void take_all(std::vector<overlay::cmdstatistic>& out);

    void count_sent(std::uint64_t bytes);
    void count_received(std::uint64_t bytes);
    void count_relayed(std::uint64_t bytes);
    void count_relay_answer(std::uint64_t bytes);
    const command_traffic& sent() const { return sent_; }
    const command_traffic& received() const { return received_; }
    const command_traffic& relayed() const { return relayed_; }
    const command_traffic& relay_answers() const { return relay_answers_; }
    void reset_traffic();

private:
    struct pending_request {
        std::uint32_t sent_tick = 0;
        std::uint32_t bytes = 0;
    };
    std::map<std::uint16_t, std::deque<pending_request>> pending_;
    std::map<std::uint16_t, overlay::cmdstatistic> aggregates_;
    command_traffic sent_, received_, relayed_, relay_answers_;
};

} // namespace vantrel
