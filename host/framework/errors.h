// How failures become error numbers and HRESULTs.
#pragma once

#include "vantrel/com.h"

#include <cerrno>
#include <new>

namespace vantrel::host {

/// 0 for a system call that succeeded, else its error number.
inline int error_of(int status) {
    return status < 0 ? errno : 0;
}

inline HRESULT to_hresult(int error) {
    return error == 0 ? S_OK : hresult_from_error(static_cast<std::uint32_t>(error));
}

/// Runs the body of a COM method that allocates.
HRESULT guarded(auto body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace vantrel::host
