#pragma once

#include "foundation/async/io_request.h"

#include <memory>

namespace vantrel {

class asyn_tcp_device;

/// Recorded when an operation is issued, so that one `on_complete` can tell its completions apart.
enum class operation_kind : std::uint32_t {
    none = 0,
    connect = 1,
    receive = 2,
    send = 3,
    accept = 4,
    listen = 5,
    resolve = 6,
    server_connect = 101,
};

/// An operation of the component's own, made and owned by an asyn_io_handler. Once deleted, it never completes.
class asyn_io_operation final : public io_request {
public:
    explicit asyn_io_operation(com_ptr<IAsynIoOperation> operation);
    asyn_io_operation(const asyn_io_operation&) = delete;
    asyn_io_operation& operator=(const asyn_io_operation&) = delete;
    ~asyn_io_operation();

    /// The wrapper of a host operation; null once it has been deleted.
    static asyn_io_operation* wrapper_of(IAsynIoOperation& operation);

    operation_kind type() const { return kind_; }
    void set_type(operation_kind kind) { kind_ = kind; }

    /// Records the kind, and gives the operation as a device of the host takes it.
    IAsynIoOperation* issue_as(operation_kind kind) {
        set_type(kind);
        return host_operation();
    }

    /// The handle for a device that will complete the operation later.
    io_request request() const { return *this; }

    /// After an accept: the new connection, or null.
    std::unique_ptr<asyn_tcp_device> take_accepted_device();

private:
    operation_kind kind_ = operation_kind::none;
};

} // namespace vantrel
