#include "transfer/plugin/local_record.h"

#include "transfer/connection/p2p_transfer_acceptor.h"
#include "transfer/runtime/local_address.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/udp_socket.h"
#include "transfer/wire/peer_descriptor.h"

namespace vantrel {

std::uint16_t local_tcp_port() {
    const p2p_transfer_acceptor* acceptor = p2p_transfer_acceptor::instance();
    return acceptor ? acceptor->port() : 0;
}

// A node outside the overlay has no place in it, and nobody has told it that its address is public.
std::string make_local_net_address_text() {
    const std::vector<std::uint32_t> no_field{0, 0, 0, 0};
    peer_descriptor record(local_peer_id(), no_field, 0, local_ip_text(), local_tcp_port(), udp_socket::local_port(),
                           0);
    record.set_behind_nat(true);
    record.set_udp_disabled(!udp_enabled());
    set_network_type(network_kind::behind_nat);
    return record.to_text();
}

} // namespace vantrel
