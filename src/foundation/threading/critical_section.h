#pragma once

#include <mutex>

namespace zr::win32::multithread {

/// A lock that the thread which holds it may enter again. Hold it through std::scoped_lock.
class critical_section {
public:
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }

    void lock() { enter(); }
    void unlock() { leave(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace zr::win32::multithread

namespace vantrel {

using zr::win32::multithread::critical_section;

} // namespace vantrel
