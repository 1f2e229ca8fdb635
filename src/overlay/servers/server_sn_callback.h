// What the server-SN link hands to the transfer layer: the payload of every session-packed command that a server SN
// sends.
#pragma once

#include "overlay/wire/netid.h"

#include <cstdint>

namespace vantrel {

class IServerSnCallBack {
public:
    /// On the framework's thread. `server` names the connection that the bytes came on, in the form that
    /// `ZrP2pNetworkInterface::SendToServerSn` takes back. The bytes are the caller's and end with the call.
    virtual void on_message(const std::uint8_t* data, std::uint32_t length, const overlay::ipport& server) = 0;
    virtual ~IServerSnCallBack() = default;
};

} // namespace vantrel
