#pragma once

#include <cstdint>

namespace vantrel {

/// What strategies, traversal devices and reliable-UDP engines report when they fail.
enum class udt_result : std::uint32_t {
    no_way_left = 10000,
    server_sn_connect_failed = 10001,
    relay_server_silent = 10002,
    no_server_sn = 11111,
    server_sn_unreachable = 22222,
    no_usable_sn = 21370001,
    sn_lookup_timed_out = 21370002,
    broker_no_hello = 21370005,
    tcp_broker_no_callback = 21370006,
    punch_sns_exhausted = 21370007,
    handshake_failed = 21370009,
    connection_lost = 21370011,
    window_stayed_closed = 21370012,
    reset_by_peer = 21370013,
    relay_search_failed = 21370015,
    relay_target_unreachable = 21370018,
    relay_channel_failed = 21370019,
    path_failed = 21370021,
    server_sns_exhausted = 21370025,
};

} // namespace vantrel
