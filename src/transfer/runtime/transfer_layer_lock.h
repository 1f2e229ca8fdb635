#pragma once

#include "foundation/threading/critical_section.h"

#include <functional>
#include <memory>
#include <mutex>

namespace vantrel {

/// Guards the registry, the whole datagram path of channel 8080 and every tick of the reliable-UDP timer. Taken
/// after the channel-table lock of the shared port and before a timer wheel's lock.
critical_section& transfer_layer_lock();

/// Holds the transfer-layer lock for the caller's scope; it may be let go of early, before calling out.
inline std::unique_lock<critical_section> hold_transfer_layer_lock() {
    return std::unique_lock(transfer_layer_lock());
}

/// Runs `action` once the thread that holds the transfer-layer lock is about to let go of it for good, or at once
/// when this thread does not hold it. For work that must not happen inside a callback: deleting its caller.
void defer_while_locked(std::function<void()> action);

/// Deletes `object` after the callbacks under way on this thread have returned, still under the lock.
template <class T>
void defer_delete(std::unique_ptr<T> object) {
    if (object) defer_while_locked([raw = object.release()] { delete raw; });
}

} // namespace vantrel
