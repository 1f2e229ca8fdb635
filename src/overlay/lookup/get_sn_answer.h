// An SN's answer to COMMAND_GET_SN and COMMAND_RELAY_GET_SN, the first command of an incoming connection.
#pragma once

#include "foundation/format_stream/message.h"
#include "overlay/session/p2p_network_socket.h"
#include "overlay/wire/overlay_commands.h"

#include <memory>

namespace vantrel {

/// The answer to send on `socket`, or null when the question went on to other SNs: the relayed lookup then has the
/// socket, and `socket` is empty. The answer is counted in the sent traffic. Framework thread only.
std::unique_ptr<zr::component::format_stream::message> AnswerGetSn(const overlay::commandgetsn& request,
                                                                   std::unique_ptr<P2pNetworkSocket>& socket);
std::unique_ptr<zr::component::format_stream::message> AnswerRelayGetSn(const overlay::commandrelaygetsn& request,
                                                                        std::unique_ptr<P2pNetworkSocket>& socket);

} // namespace vantrel
