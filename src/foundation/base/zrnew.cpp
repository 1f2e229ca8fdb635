// A module's allocations come from the host's memory pool. Over-aligned ones stay with the C++ runtime, since the pool
// promises no alignment beyond the ordinary.
#include "foundation/base/assertion.h"
#include "vantrel/libraries.h"

#include <new>

void* operator new(std::size_t size) {
    if (void* block = hv_gt(size)) return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return hv_gt(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return hv_gt(size);
}

void operator delete(void* block) noexcept {
    if (block) hv_gv(block);
}

void operator delete[](void* block) noexcept {
    operator delete(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
    operator delete(block);
}

void operator delete[](void* block, std::size_t /*size*/) noexcept {
    operator delete(block);
}

void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept {
    operator delete(block);
}

void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept {
    operator delete(block);
}

/// A trap: whoever asks this has taken a block of the pool for one of the C runtime.
extern "C" VANTREL_EXPORT std::size_t _msize(void* /*block*/) { // NOLINT(bugprone-reserved-identifier)
    constexpr int reported_line = 76;
    vantrel::throw_assertion("_msize calls must debug", "zrnew", reported_line);
}
