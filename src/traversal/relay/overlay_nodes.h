// The nodes attached to this one in the overlay, as the SN's answers and the relayer see them.
#pragma once

#include "foundation/net/ip_address.h"

#include <optional>
#include <string>

namespace vantrel {

/// Where the node attached here with this peer id can be reached: its one address, or the one that the overlay saw.
/// The list is asked anew each time, since nodes come and go.
std::optional<ip_endpoint> find_overlay_node_address(const std::string& peer_id);

} // namespace vantrel
