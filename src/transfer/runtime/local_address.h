#pragma once

#include "foundation/net/ip_address.h"
#include "foundation/net/local_host.h"

#include <span>

namespace vantrel {

/// The first address that a peer could send to, or 0.0.0.0.
ip_address choose_local_address(std::span<const zr::win32::net::local_host_t::adapter> adapters);

/// The address that this node announces as its own. Once there is one, it stays. From any thread.
ip_address local_ip_address();
std::string local_ip_text();

} // namespace vantrel
