#pragma once

#include "transfer/runtime/statistics_object.h"

#include <array>
#include <atomic>

namespace vantrel {

/// "all" counts attempts and "succ" successes. "user" is the host, over reliable UDP.
enum class counter {
    connect_all,
    connect_succ,
    tcp_direct_all,
    tcp_direct_succ,
    tcp_broker_all,
    tcp_broker_succ,
    udp_direct_all,
    udp_direct_succ,
    udp_broker_all,
    udp_broker_succ,
    udp_traverse_all,
    udp_traverse_succ,
    udt_peer_relay_all,
    udt_peer_relay_succ,
    server_relay_all,
    server_relay_succ,
    packets_send,
    bytes_send,
    packets_recv,
    bytes_recv,
    packets_from_user,
    bytes_from_user,
    packets_to_user,
    bytes_to_user,
    active_relay_request_all,
    active_relay_request_succ,
    requested_relay_all,
    requested_relay_succ,
    relay_bytes,
    relay_time,
    relay_packet_all,
    relay_packet_succ,
};

inline constexpr std::size_t counter_count = static_cast<std::size_t>(counter::relay_packet_succ) + 1;

/// The transfer layer's counters, which add up from run to run in the data store.
class ptl_stat final : public statistics_object {
public:
    static ptl_stat& instance();

    /// Takes up the stored values, and shows them to the host if its configuration asks for that.
    void start();
    /// Puts the values into the data store and forgets them.
    void stop();

    /// From any thread.
    void add(counter which, std::uint64_t amount = 1) {
        counters_[static_cast<std::size_t>(which)].fetch_add(amount, std::memory_order_relaxed);
    }
    std::uint64_t value(counter which) const { return counters_[static_cast<std::size_t>(which)]; }

    std::string_view name() const override { return "korvane_transfer_layer"; }
    const statistics_data& export_values() override;
    void reset(std::uint32_t reason) override;

private:
    std::array<std::atomic<std::uint64_t>, counter_count> counters_{};
    statistics_data exported_;
    bool started_ = false;
};

} // namespace vantrel
