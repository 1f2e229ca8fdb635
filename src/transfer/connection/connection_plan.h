#pragma once

#include "foundation/device/asyn_tcp_device.h"
#include "transfer/connection/connection_way.h"
#include "transfer/wire/cipher_type.h"

#include <memory>

namespace vantrel {

/// All that is decided about an outgoing connection before it starts.
struct connection_plan {
    net_address peer;
    std::vector<connection_way> ways;
    std::uint32_t app_id = 0; ///< 0 sends no handshake
    cipher_type scrambler = cipher_type::plain;
    bool active = false;            ///< made for the host, and therefore counted
    bool through_server_sn = false; ///< brokering and punching ask the server SNs, not the peer's own
};

/// The devices that carry one way, not yet connected. Null when the way is not available.
std::unique_ptr<asyn_tcp_device> make_way_device(connection_way way, const connection_plan& plan);

} // namespace vantrel
