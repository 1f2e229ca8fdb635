// The counters of this process's life in the overlay: kept through a run, saved at its end in "last_session_stat",
// and handed to the host's statistics service at the start of the next.
#pragma once

#include "transfer/runtime/statistics_object.h"

#include <cstdint>
#include <memory>

namespace vantrel {

/// Process-wide, made on first use. Framework thread only. The run's traffic is what the session manager counted
/// between `Start` and `Stop`: its one counter is fed from both threads.
class P2pNetworkStat final : public statistics_object {
public:
    static P2pNetworkStat& Instance();
    /// Null while there is none.
    static P2pNetworkStat* existing();
    static void Destroy();

    /// At the overlay's start: registers with the host's service once and exports the previous run.
    void Start();
    /// At the overlay's stop: unregisters and saves this run.
    void Stop();

    void join_started();
    /// Neither counts once the node has joined.
    void get_sn_attempt();
    void get_sn_failure();
    void joined();
    void children_count(std::uint32_t level, std::uint32_t children);
    void get_sn_done(std::uint32_t seconds);
    void relayed_get_sn_done(std::uint32_t relay_times);

    std::string_view name() const override;
    const statistics_data& export_values() override;
    void reset(std::uint32_t reason) override;

private:
    P2pNetworkStat();
    ~P2pNetworkStat() override;
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace vantrel
