#include "transfer/runtime/connection_key.h"

#include "transfer/wire/udt_cmd.h"

#include <tuple>

namespace vantrel {

connection_key connection_key::of(const udt_cmd& packet, ip_address sender) {
    return {.own_id = packet.receiver_conn_id,
            .peer_id = packet.sender_conn_id,
            .peer_ip = sender,
            .peer_tag = packet.sender_tag};
}

std::strong_ordering operator<=>(const connection_key& a, const connection_key& b) {
    const auto order = [](const connection_key& key) {
        return std::tuple(key.peer_tag, key.peer_ip.network_order(), key.peer_id, key.own_id);
    };
    return order(a) <=> order(b);
}

} // namespace vantrel
