// The memory pool. It is the process's own allocator, so the plug-in and the C++ runtime can free each other's blocks.
#include "vantrel/libraries.h"

#include <malloc.h>

#include <new>

void* hv_gt(std::size_t size) noexcept {
    return ::operator new(size, std::nothrow);
}

void hv_gv(void* block) noexcept {
    ::operator delete(block);
}

std::size_t hv_ms(void* block) noexcept {
    return ::malloc_usable_size(block);
}
