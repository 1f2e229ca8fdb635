// The steps that the asking and the relaying side of an SN lookup share: which candidate to try next, and one command
// out or in over a session socket.
#pragma once

#include "foundation/async/asyn_io_operation.h"
#include "foundation/format_stream/message.h"
#include "overlay/session/p2p_network_socket.h"
#include "overlay/wire/netid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// The answer codes of COMMAND_GET_SN_RESP and COMMAND_RELAY_GET_SN_RESP.
enum class get_sn_result : std::uint8_t {
    field_sns = 0, ///< SUCCESS_GET_FIELD_SN: SNs of the requested field, to be asked next
    sns = 1,       ///< SUCCESS_GET_SN: the requested netid's SNs
    failed = 2,    ///< FAIL_GET_SN
};

/// A receive starts with this much room; the session grows it to fit the payload.
inline constexpr std::uint32_t lookup_receive_room = 1024;

/// The same node: ip and UDP port. A node's TCP port differs between those who report it.
inline bool same_node_address(const overlay::ipport& a, const overlay::ipport& b) {
    return a.ip == b.ip && a.port == b.port;
}

ip_endpoint endpoint_of(const overlay::ipport& address);

struct chosen_candidate {
    overlay::ipport address;
    bool was_last = false; ///< the list is empty now
};

/// Takes the candidate to try next out of a list that is not empty: the SSN's address comes last, since it answers
/// everyone.
chosen_candidate take_candidate(std::vector<overlay::ipport>& candidates, const overlay::ipport& ssn_address);

/// Encodes `command` into the operation and sends it. The bytes sent, or nothing when the command does not encode or
/// the socket refuses it.
std::optional<std::uint32_t> send_command(P2pNetworkSocket& socket, asyn_io_operation& operation,
                                          zr::component::format_stream::message& command, syn_io_handler* sink);

/// False when the socket cannot take the receive.
bool post_receive(P2pNetworkSocket& socket, asyn_io_operation& operation);

/// "\t" and the dump of each netid, each line ended by "\r\n".
std::string netid_lines(const auto& netids) {
    std::string lines;
    for (const overlay::netid& id : netids) lines += "\t" + overlay::dump(id) + "\r\n";
    return lines;
}

/// This process's own address, by ip and UDP port.
bool is_own_address(const overlay::ipport& address);

} // namespace vantrel
