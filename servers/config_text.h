// The lists of the configuration host as an operator gives them on the command line. Items are separated by "/", and
// a peer id, which stands between the leading and the trailing items, may itself hold one.
#pragma once

#include "overlay/wire/server_sn_command.h"

#include <optional>
#include <string_view>

namespace vantrel::servers {

/// "IP:UDPPORT:TCPPORT", such as "198.18.0.2:8888:8888".
std::optional<overlay::ipport> parse_full_address(std::string_view text);

/// "FIELDS/LEVEL/PEERID/ADDRESS[,ADDRESS]": a field list, a level up to 4, a peer id that is not empty, and one or
/// two addresses of the form of `parse_full_address`.
std::optional<overlay::netid> parse_node(std::string_view text);

/// "FIELDS/LEVEL/PEERID/ADDRESS[,ADDRESS]/FIRST/SECOND": a relay SN and the two big field ids that it joins.
std::optional<overlay::relaysninfo> parse_relay(std::string_view text);

/// "LOW/HIGH/DOMAIN", three numbers of 32 bits with LOW not above HIGH.
std::optional<domain_record> parse_domain(std::string_view text);

} // namespace vantrel::servers
