#pragma once

#include "foundation/async/asyn_io_operation.h"

namespace vantrel {

/// Anything that moves bytes. An operation completes through its handler, never inside the call that issues it, and
/// reports every failure that way. A send takes from the operation's window and a receive fills it; either may move
/// fewer bytes than the window holds.
class asyn_io_device {
public:
    asyn_io_device() = default;
    asyn_io_device(const asyn_io_device&) = delete;
    asyn_io_device& operator=(const asyn_io_device&) = delete;
    virtual ~asyn_io_device() = default;

    virtual void recv(asyn_io_operation& operation) = 0;
    virtual void recv_from(asyn_io_operation& operation) = 0;
    virtual void send(asyn_io_operation& operation) = 0;
    virtual void send_to(asyn_io_operation& operation) = 0;
    /// The owner does not count on hearing of the operations that were pending.
    virtual void close() = 0;
};

} // namespace vantrel
