#pragma once

#include "foundation/async/asyn_io_operation.h"

#include <optional>

namespace vantrel {

/// A listening TCP port. After a failed `listen` it may be tried with another.
class asyn_server_device {
public:
    asyn_server_device() = default;
    asyn_server_device(const asyn_server_device&) = delete;
    asyn_server_device& operator=(const asyn_server_device&) = delete;
    virtual ~asyn_server_device() = default;

    virtual void listen(asyn_io_operation& operation, std::uint16_t port) = 0;
    /// On completion, `take_accepted_device` of the operation gives the connection.
    virtual void accept(asyn_io_operation& operation) = 0;
    virtual std::optional<ip_endpoint> get_local_address() const = 0;
    virtual void close() = 0;
};

} // namespace vantrel
