#include "foundation/device/whole_window.h"

#include <algorithm>

namespace vantrel {

window_progress continue_window(asyn_io_device& device, asyn_io_operation& operation) {
    const io_result result = operation.get_result();
    if (!result.ok()) return window_progress::failed;

    const data_range range = operation.get_data_range();
    const std::uint32_t moved = std::min(result.bytes, range.length);
    operation.set_data_range(range.offset + moved, range.length - moved);
    if (moved == range.length) return window_progress::done;
    if (moved == 0) return window_progress::stream_ended;

    if (operation.type() == operation_kind::send)
        device.send(operation);
    else
        device.recv(operation);
    return window_progress::under_way;
}

} // namespace vantrel
