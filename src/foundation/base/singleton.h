#pragma once

#include <utility>

namespace vantrel {

/// The one `T` of the process, from `create` to `destroy`. It is never destroyed behind its owner's back: at exit, the
/// framework that its destructor needs may be gone.
template <class T>
class singleton {
public:
    /// Null while there is none.
    static T* instance() { return instance_; }

    /// Makes it unless it exists.
    static T& create() {
        if (!instance_) instance_ = new T;
        return *instance_;
    }

    static void destroy() { delete std::exchange(instance_, nullptr); }

private:
    static inline T* instance_ = nullptr;
};

} // namespace vantrel
