#pragma once

#include "transfer/runtime/statistics_data.h"

namespace vantrel {

/// Counters that the host's statistics service may read and reset, on the framework's thread.
class statistics_object {
public:
    virtual ~statistics_object() = default;

    virtual std::string_view name() const = 0;
    /// Brings the object's data up to date and gives it.
    virtual const statistics_data& export_values() = 0;
    virtual void reset(std::uint32_t reason) = 0;
};

} // namespace vantrel
