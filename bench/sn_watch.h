#pragma once

#include "host/program/plugin_host.h"

#include <chrono>
#include <string>

namespace vantrel::bench {

/// Runs the host's loop until the overlay's SN `sn_peer_id` has taken the node as its child, which the node's SN list
/// shows once the SN has answered its handshake. False when that has not come within `patience`, or when the loop was
/// stopped first, as by a signal.
bool wait_until_taken_by(host::plugin_host& host, const std::string& sn_peer_id, std::chrono::milliseconds patience);

} // namespace vantrel::bench
