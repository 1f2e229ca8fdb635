// The transfer layer's end of the server-SN link: the brokering and hole-punching commands that server SNs send
// through it are routed as their datagram twins are, and relayed packets go to the local acceptors.
#pragma once

#include "overlay/servers/server_sn_callback.h"

namespace vantrel {

/// Lives from the transfer layer's start to its stop; the stop takes it out of the server-SN session first.
class ServerSnMessageReceiver final : public IServerSnCallBack {
public:
    /// On the framework's thread. What is unknown or does not decode is dropped without an answer.
    void on_message(const std::uint8_t* data, std::uint32_t length, const overlay::ipport& server) override;
};

} // namespace vantrel
