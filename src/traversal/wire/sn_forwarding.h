// What an SN passes on to the peer that a punching or broker request names, and what it answers the requester of a
// punch. Every SN follows the same rules, whether it is a node that others are attached to or a server SN; only how
// it sees the two peers differs, so it gives their addresses in.
#pragma once

#include "foundation/net/ip_address.h"
#include "traversal/wire/traversal_commands.h"

namespace vantrel::sn_forwarding {

/// The commands that an SN passes on open no session of their own.
inline constexpr std::uint32_t no_session = 0;
/// The answer to a punch whose target this SN does not know.
inline constexpr std::uint8_t target_unknown = 1;

/// The peer is to connect to the TCP port that the requester names, at `requester_ip`, where this SN sees the
/// requester: the IP that the request names is only its word, which would have the peer connect to any host.
inline tcp_broker_command to_target(const tcp_broker_request& request, ip_address requester_ip) {
    return {request.sequence, no_session, request.requestor_peer_id, requester_ip.network_order(),
            request.requestor_port};
}

/// The hello must go to `requester`, where this SN sees the requester's UDP port, which its NAT lets the hello in at.
inline udp_broker_command to_target(const udp_broker_request& request, ip_endpoint requester) {
    return {request.sequence, no_session, request.requestor_peer_id, requester.ip.network_order(), requester.port};
}

/// The target punches towards `requester`, where this SN sees the requester's UDP port.
inline udp_traversal_command to_target(const udp_traversal_request& request, ip_endpoint requester) {
    return {request.sequence, request.requestor_peer_id, requester.ip.network_order(), requester.port};
}

/// The requester punches towards `target`, where this SN sees the target's UDP port.
inline udp_traversal_request_response to_requester(const udp_traversal_request& request, ip_endpoint target) {
    return {request.sequence, udp_traversal_request_response::found, target.ip.network_order(), target.port};
}

inline udp_traversal_request_response refusal_to_requester(const udp_traversal_request& request) {
    return {request.sequence, target_unknown, 0, 0};
}

} // namespace vantrel::sn_forwarding
