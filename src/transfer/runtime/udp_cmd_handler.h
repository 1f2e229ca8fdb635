#pragma once

#include "foundation/net/ip_address.h"

namespace vantrel {

/// A receiver of one kind of datagram, registered under the key that the datagrams will carry. It is called on the
/// receiver thread with the transfer-layer lock held, and the command lives only during the call.
template <class Command>
class udp_cmd_handler {
public:
    virtual void handle(ip_endpoint sender, const Command& command) = 0;

protected:
    ~udp_cmd_handler() = default;
};

} // namespace vantrel
