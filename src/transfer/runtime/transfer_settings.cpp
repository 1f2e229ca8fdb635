#include "transfer/runtime/transfer_settings.h"

#include "foundation/store/setting.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr const char* section = "peer_download";

constinit transfer_settings current_settings;

std::int32_t number(const char* key, std::int32_t fallback) {
    return zrp2p::setting::get_int(section, key, fallback);
}

std::chrono::milliseconds duration(const char* key, std::chrono::milliseconds fallback) {
    return std::chrono::milliseconds(number(key, static_cast<std::int32_t>(fallback.count())));
}

std::string text(const char* key, const char* fallback) {
    return zrp2p::setting::get_string(section, key, fallback);
}

} // namespace

const transfer_settings& transfer_settings::current() {
    return current_settings;
}

transfer_settings read_peer_download_settings() {
    transfer_settings settings;
    duration("P2P_GET_MY_SN_TIMEOUT", 10000ms);
    number("P2P_GET_MY_SN_RETRY_TIMES", 3);
    number("P2P_NUMBER_OF_SUPER_NODE", 3);
    duration("P2P_REINFORCE_SN_INTERVAL", 120000ms);
    duration("P2P_NN_PING_TRACKER_INTERVAL", 300000ms);
    duration("P2P_SN_PING_TRACKER_INTERVAL", 120000ms);
    duration("P2P_NN_PING_SN_INTERVAL", 45000ms);
    number("P2P_MAX_SN_NO_PINGRES_TIMES", 5);
    settings.fast_timer_interval = duration("P2P_FAST_TIMER_INTERVAL", 30ms);
    settings.slow_timer_interval = duration("P2P_SLOW_TIMER_INTERVAL", 100ms);
    settings.get_peer_sn_max_times = number("P2P_GET_PEER_SN_MAX_TIMES", 40);
    settings.get_peer_sn_timeout = duration("P2P_GET_PEER_SN_TIMEOUT", 2000ms);
    settings.request_to_sn_timer = duration("P2P_REQUEST_TO_SN_TIMER", 10000ms);
    settings.request_to_sn_max_retry = number("P2P_REQUEST_TO_SN_MAX_RETRY", 3);
    duration("P2P_INIT_RTT_ESTIMATOR", 3000ms);
    settings.retransmit_min_interval = duration("P2P_RETRANSMIT_MIN_INTERVAL", 30ms);
    duration("P2P_RETRANSMIT_MAX_INTERVAL", 15000ms);
    settings.default_send_recv_space = number("P2P_DEFAULT_SEND_RECV_SPACE", 65536);
    number("P2P_APP_SEND_RECV_SPACE", 114688);
    number("P2P_MAX_SEND_RECV_SPACE_0", 327680);
    number("P2P_MAX_SEND_RECV_SPACE_1", 65536);
    number("P2P_DEFAULT_DATA_PACKET_LENGTH", 1024);
    number("P2P_DEFAULT_LISTEN_DUMMY_PORT", 0);
    number("P2P_INIT_SEQUENCE_NUM_DELTA", 64000);
    number("P2P_MAX_RETRY_TIMES_PUNCH_HOLE", 12);
    duration("P2P_PUNCH_HOLE_INTERVAL", 5000ms);
    settings.syn_ack_max_retry = number("P2P_SYN_ACK_MAX_RETRY", 10);
    settings.keep_alive_send = duration("P2P_KEEP_ALIVE_SEND", 15000ms);
    settings.keep_alive_recv = duration("P2P_KEEP_ALIVE_RECV", 180000ms);
    settings.keep_alive_base_timer = duration("P2P_KEEP_ALIVE_BASE_TIMER", 1500ms);
    settings.persist_interval = duration("P2P_PERSIST_INTERVAL", 400ms);
    settings.persist_max_retry_times = number("P2P_PERSIST_MAX_RETRY_TIMES", 20);
    number("P2P_SLOW_START_THRESH_INIT", 64);
    number("P2P_SLOW_START_NUMERATOR_0", 7);
    number("P2P_SLOW_START_NUMERATOR_1", 1);
    number("P2P_SLOW_START_DENOMINATOR_0", 8);
    number("P2P_SLOW_START_DENOMINATOR_1", 2);
    settings.max_dup_ack_count = number("P2P_MAX_DUP_ACK_COUNT", 3);
    number("P2P_PUNCH_HOLE_COUNT", 2);
    duration("P2P_SUPER_NODE_MANAGER_TIMER_BASE", 1000ms);
    settings.peer_sn_timeout = duration("P2P_PEER_SN_TIMEOUT", 120000ms);
    text("ping_server", "localhost");
    number("ping_server_port", 8000);
    text("TRACKER_ADDRESS", "localhost");
    number("TRACKER_PORT", 8000);
    number("P2P_MIN_DATA_LEN", 128);
    settings.nat_check_interval = duration("P2P_NAT_CHECK_INTERVAL", 1000ms);
    duration("P2P_BROKER_TIMEOUT_VALUE", 60000ms);
    duration("P2P_UPDATE_EX_PORT_INTERVAL", 120000ms);
    number("P2P_UPDATE_EX_PORT_FACTOR", 10);
    settings.relay_speed_limit_1 = number("relay_speed_limit_1", 10240);
    settings.relay_count_limit_1 = number("relay_count_limit_1", 1);
    number("relay_speed_limit_2", 51200);
    number("relay_count_limit_2", 2);
    number("relay_speed_limit_3", 256000);
    number("relay_count_limit_3", 5);
    zrp2p::setting::get_int("p2p_transfer_layer", "vexa_version", 0);
    return settings;
}

void load_transfer_settings() {
    current_settings = read_peer_download_settings();
}

} // namespace vantrel
