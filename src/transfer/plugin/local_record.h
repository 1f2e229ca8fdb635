#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

/// The TCP port that peers are told.
std::uint16_t local_tcp_port();

/// This node's address record. "network_type" is set to agree with it.
std::string make_local_net_address_text();

} // namespace vantrel
