// "Send all of this" and "receive exactly this much", over devices that may move fewer bytes than they are asked to.
#pragma once

#include "foundation/device/asyn_io_device.h"

namespace vantrel {

enum class window_progress {
    under_way,    ///< the rest has been issued, and the operation will complete again
    done,         ///< the data range is now empty, and its offset is where the window ended
    stream_ended, ///< the device moved nothing, and reported no error
    failed,       ///< the operation holds the error
};

/// For a send or receive that has just completed: moves its window past the bytes done, and issues what is left.
window_progress continue_window(asyn_io_device& device, asyn_io_operation& operation);

} // namespace vantrel
