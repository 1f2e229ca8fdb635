#include "foundation/async/asyn_io_operation.h"

#include "foundation/device/asyn_tcp_normal_device.h"

#include <new>

namespace vantrel {

asyn_io_operation::asyn_io_operation(com_ptr<IAsynIoOperation> operation) : io_request(std::move(operation)) {
    host_operation()->SetContext(reinterpret_cast<std::uintptr_t>(this));
}

// The context goes too: it stops a completion that the framework is already delivering.
asyn_io_operation::~asyn_io_operation() {
    host_operation()->SetContext(0);
    host_operation()->Cancel();
}

asyn_io_operation* asyn_io_operation::wrapper_of(IAsynIoOperation& operation) {
    std::uintptr_t context = 0;
    operation.GetContext(&context);
    return reinterpret_cast<asyn_io_operation*>(context);
}

std::unique_ptr<asyn_tcp_device> asyn_io_operation::take_accepted_device() {
    auto socket = result_object<IAsynTcpSocket>();
    host_operation()->SetResultObject(nullptr);
    return std::unique_ptr<asyn_tcp_device>(socket ? new (std::nothrow) asyn_tcp_normal_device(std::move(socket))
                                                   : nullptr);
}

} // namespace vantrel
