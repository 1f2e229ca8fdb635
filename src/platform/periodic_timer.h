#pragma once

#include "platform/file_descriptor.h"

#include <chrono>

namespace vantrel::platform {

/// A timer that signals at once and then once a period, for waiting on among other descriptors.
class periodic_timer {
public:
    /// A period below 1 ms is taken as 1 ms. Check `usable` afterwards: the system may refuse a timer.
    explicit periodic_timer(std::chrono::milliseconds period);

    bool usable() const { return usable_; }
    /// Readable while a period has passed that has not been acknowledged.
    const file_descriptor& descriptor() const { return timer_; }
    /// Takes the signal; the periods that passed meanwhile count as one.
    void acknowledge() const;

private:
    file_descriptor timer_;
    bool usable_ = false;
};

} // namespace vantrel::platform
