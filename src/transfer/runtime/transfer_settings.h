#pragma once

#include <chrono>
#include <cstdint>

namespace vantrel {

/// The keys of section "peer_download" that have an effect, each under its own name less the "P2P_".
struct transfer_settings {
    std::chrono::milliseconds fast_timer_interval{};
    std::chrono::milliseconds slow_timer_interval{};
    std::int32_t get_peer_sn_max_times{};
    std::chrono::milliseconds get_peer_sn_timeout{};
    std::chrono::milliseconds request_to_sn_timer{};
    std::int32_t request_to_sn_max_retry{};
    std::chrono::milliseconds retransmit_min_interval{};
    std::int32_t default_send_recv_space{};
    std::int32_t syn_ack_max_retry{};
    std::chrono::milliseconds keep_alive_send{};
    std::chrono::milliseconds keep_alive_recv{};
    std::chrono::milliseconds keep_alive_base_timer{};
    std::chrono::milliseconds persist_interval{};
    std::int32_t persist_max_retry_times{};
    std::int32_t max_dup_ack_count{};
    std::chrono::milliseconds peer_sn_timeout{};
    std::chrono::milliseconds nat_check_interval{};
    std::int32_t relay_speed_limit_1{};
    std::int32_t relay_count_limit_1{};

    /// As of the transfer layer's start. They do not change while it runs, so any thread may read them.
    static const transfer_settings& current();
};

/// Writes the default of every missing key into the data store, also of those that have no effect.
transfer_settings read_peer_download_settings();

/// Makes the stored values the current ones.
void load_transfer_settings();

} // namespace vantrel
