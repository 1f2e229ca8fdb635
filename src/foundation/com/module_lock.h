#pragma once

#include <atomic>
#include <cstdint>

namespace vantrel {

/// While one of these lives, the host may still call into the module and must not unload it.
class module_lock {
public:
    module_lock() { acquire(); }
    module_lock(const module_lock&) = delete;
    module_lock& operator=(const module_lock&) = delete;
    ~module_lock() { release(); }

    static void acquire() { ++count_; }
    static void release() { --count_; }
    static bool is_held() { return count_ != 0; }

private:
    static inline std::atomic<std::int32_t> count_{0};
};

} // namespace vantrel
