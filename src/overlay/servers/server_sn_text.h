// The stored forms of the server-SN and relay-SN lists: numbers in decimal, items separated by one blank.
#pragma once

#include "overlay/wire/netid.h"
#include "overlay/wire/server_sn_command.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

/// "1.2.3 1 PEERID 1 67305985.8888.8889 ": field list, level, peer id, address count, then each address as
/// "ip.port.tcpport" and a blank. The ip is the stored number, whose bytes in memory are the dotted address.
std::string server_sn_text(const overlay::netid& id);
/// The netid text of the relay SN, then its first and second big field id.
std::string relay_sn_text(const overlay::relaysninfo& info);
/// "low high domain"
std::string domain_text(const domain_record& record);

/// Accepted only with a dotted field list of numbers, a level up to 4, one or two addresses and nothing behind them.
std::optional<overlay::netid> read_server_sn_text(std::string_view text);
/// A netid text as above, then exactly two numbers.
std::optional<overlay::relaysninfo> read_relay_sn_text(std::string_view text);
/// Exactly three numbers.
std::optional<domain_record> read_domain_text(std::string_view text);

} // namespace vantrel
