#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

/// The TCP port that peers are told.
std::uint16_t local_tcp_port();

/// This node's address record, with its place in the overlay. "network_type" is set to agree with it.
std::string make_local_net_address_text();

/// The overlay's neighbour lists as the information interface gives them.
std::string sn_list_text();
std::string sibling_list_text();
std::string child_list_text();

} // namespace vantrel
