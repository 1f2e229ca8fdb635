#pragma once

#include "vantrel/com.h"

#include <type_traits>

namespace vantrel {

/// Turns the exception in flight into a failure. Anything but a lack of memory is a bug, and goes to standard error.
HRESULT absorb_current_exception() noexcept;

/// Runs the body of a COM method or of a thread, which no exception may leave. A body with no result gives S_OK.
template <class Body>
HRESULT exception_barrier(Body&& body) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (...) {
        return absorb_current_exception();
    }
}

} // namespace vantrel
