#include "transfer/runtime/ptl_stat.h"

#include "foundation/store/setting.h"
#include "transfer/runtime/host_services.h"

namespace vantrel {
namespace {

constexpr const char* section = "ktl_stat";

// In the order of the enumeration.
constexpr std::array keys{
    "connect_all",
    "connect_succ",
    "tcp_direct_all",
    "tcp_direct_succ",
    "tcp_broker_all",
    "tcp_broker_succ",
    "udp_direct_all",
    "udp_direct_succ",
    "udp_broker_all",
    "udp_broker_succ",
    "udp_traverse_all",
    "udp_traverse_succ",
    "udt_peer_relay_all",
    "udt_peer_relay_succ",
    "server_relay_all",
    "server_relay_succ",
    "packets_send",
    "bytes_send",
    "packets_recv",
    "bytes_recv",
    "packets_from_user",
    "bytes_from_user",
    "packets_to_user",
    "bytes_to_user",
    "active_relay_request_all",
    "active_relay_request_succ",
    "requested_relay_all",
    "requested_relay_succ",
    "relay_bytes",
    "relay_time",
    "relay_packet_all",
    "relay_packet_succ",
};
static_assert(keys.size() == counter_count);

} // namespace

ptl_stat& ptl_stat::instance() {
    static ptl_stat counters;
    return counters;
}

void ptl_stat::start() {
    for (std::size_t i = 0; i < counter_count; ++i)
        counters_[i] = static_cast<std::uint64_t>(zrp2p::setting::get_int64(section, keys[i], 0));
    started_ = true;

    host_services& host = host_services::instance();
    if (host.configuration().get_bool("ptl2_stat", "switch", false) && host.statistics()) {
        exported_ = host.statistics()->create_data();
        host.statistics()->register_object(*this);
    }
}

void ptl_stat::stop() {
    if (!std::exchange(started_, false)) return;

    // The data goes second, since a host may take a last reading when it is told.
    if (zr_statistics* statistics = host_services::instance().statistics()) statistics->unregister_object(*this);
    exported_ = {};

    for (std::size_t i = 0; i < counter_count; ++i)
        zrp2p::setting::set_int64(section, keys[i], static_cast<std::int64_t>(counters_[i].exchange(0)));
}

const statistics_data& ptl_stat::export_values() {
    exported_.set_section(section);
    for (std::size_t i = 0; i < counter_count; ++i) exported_.set_u64(keys[i], counters_[i]);
    return exported_;
}

void ptl_stat::reset(std::uint32_t /*reason*/) {
    for (auto& value : counters_) value = 0;
}

} // namespace vantrel
