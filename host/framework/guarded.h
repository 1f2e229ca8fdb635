#pragma once

#include "vantrel/com.h"

#include <new>

namespace vantrel::host {

/// Runs the body of a COM method that allocates.
HRESULT guarded(auto body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace vantrel::host
