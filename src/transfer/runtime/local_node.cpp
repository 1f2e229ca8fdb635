#include "transfer/runtime/local_node.h"

#include "foundation/store/setting.h"

#include <atomic>

namespace vantrel {
namespace {

constexpr const char* section = "p2p_transfer_layer";
constexpr const char* network_type_key = "network_type";

/// What the node goes by until the transfer layer's start names it.
constexpr const char* unnamed_peer_id = "0000000000000000";

std::string own_peer_id = unnamed_peer_id;
std::atomic<bool> udp_gets_through{true};

} // namespace

void set_local_peer_id(std::string peer_id) {
    own_peer_id = std::move(peer_id);
}

const std::string& local_peer_id() {
    return own_peer_id;
}

network_kind network_type() {
    constexpr auto fallback = static_cast<std::int32_t>(network_kind::unknown);
    return network_kind{zrp2p::setting::get_int(section, network_type_key, fallback)};
}

void set_network_type(network_kind kind) {
    zrp2p::setting::set_int(section, network_type_key, static_cast<std::int32_t>(kind));
}

bool udp_enabled() {
    return udp_gets_through;
}

void set_udp_enabled(bool enabled) {
    udp_gets_through = enabled;
}

} // namespace vantrel
