#pragma once

#include "platform/file_descriptor.h"

#include <chrono>

namespace vantrel::platform {

/// A flag that threads can wait for. It stays set until it is reset.
class event {
public:
    /// Throws std::system_error when the process is out of descriptors.
    event();

    void set();
    void reset();
    bool is_set() const;

    void wait() const;
    /// False when the time ran out first.
    bool wait_for(std::chrono::milliseconds timeout) const;

    /// Readable while the flag is set, for waiting on it among others.
    const file_descriptor& descriptor() const { return counter_; }

private:
    file_descriptor counter_;
};

} // namespace vantrel::platform
