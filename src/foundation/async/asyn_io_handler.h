#pragma once

#include "foundation/async/asyn_io_operation.h"
#include "foundation/threading/critical_section.h"

#include <vector>

namespace vantrel {

class CAsynIoOperationEvents;

/// The base of whatever issues operations. It owns them, so none outlives it.
class asyn_io_handler {
public:
    asyn_io_handler(const asyn_io_handler&) = delete;
    asyn_io_handler& operator=(const asyn_io_handler&) = delete;
    virtual ~asyn_io_handler();

    /// Null when memory runs out.
    asyn_io_operation* create_operation(std::uint32_t buffer_size = 0);
    /// False, and nothing is deleted, when the operation is not this handler's.
    bool delete_operation(asyn_io_operation* operation);
    void delete_all_operations();

protected:
    /// For `guard`, see event_sink.
    explicit asyn_io_handler(critical_section* guard = nullptr);

    /// Runs on the framework's thread. It may issue the operation again, delete it, or destroy the handler.
    virtual void on_complete(asyn_io_operation& operation) = 0;

private:
    friend CAsynIoOperationEvents;

    asyn_io_operation* add_operation(std::unique_ptr<asyn_io_operation> operation);
    std::unique_ptr<asyn_io_operation> remove_operation(const asyn_io_operation* operation);
    void dispatch_completion(IAsynIoOperation& host_operation);

    com_ptr<CAsynIoOperationEvents> sink_;
    std::vector<std::unique_ptr<asyn_io_operation>> operations_;
};

} // namespace vantrel
