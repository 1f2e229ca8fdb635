#include "overlay/lookup/lookup_exchange.h"

#include "overlay/common/local_node_info.h"

#include <algorithm>

namespace vantrel {

ip_endpoint endpoint_of(const overlay::ipport& address) {
    return {ip_address::from_network_order(address.ip), address.port};
}

chosen_candidate take_candidate(std::vector<overlay::ipport>& candidates, const overlay::ipport& ssn_address) {
    auto chosen = candidates.begin();
    if (candidates.size() > 1) {
        const auto other = std::ranges::find_if_not(
            candidates, [&](const overlay::ipport& address) { return same_node_address(address, ssn_address); });
        if (other != candidates.end()) chosen = other;
    }
    const chosen_candidate taken{*chosen, candidates.size() == 1};
    candidates.erase(chosen);
    return taken;
}

std::optional<std::uint32_t> send_command(P2pNetworkSocket& socket, asyn_io_operation& operation,
                                          zr::component::format_stream::message& command, syn_io_handler* sink) {
    const std::size_t size = command.byte_size();
    if (size > UINT32_MAX || !operation.ensure_buffer(static_cast<std::uint32_t>(size))) return std::nullopt;
    if (!command.serialize(operation.buffer().first(size))) return std::nullopt;
    const auto length = static_cast<std::uint32_t>(size);
    operation.set_data_range(0, length);
    operation.set_type(operation_kind::send);
    if (socket.send(&operation, sink) != 0) return std::nullopt;
    return length;
}

bool post_receive(P2pNetworkSocket& socket, asyn_io_operation& operation) {
    if (!operation.ensure_buffer(lookup_receive_room)) return false;
    operation.set_type(operation_kind::receive);
    return socket.receive(&operation) == 0;
}

bool is_own_address(const overlay::ipport& address) {
    const overlay::netid& own = GetLocalNodeInfo().global_netid;
    return std::ranges::any_of(own.addresses,
                               [&](const overlay::ipport& mine) { return same_node_address(mine, address); });
}

} // namespace vantrel
