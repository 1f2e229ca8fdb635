#pragma once

#include <cstdint>

namespace vantrel {

/// How many bytes a sender may have in flight. It belongs to one engine or path, under the lock that serialises it.
class congestion_control_algorithm {
public:
    congestion_control_algorithm() = default;
    congestion_control_algorithm(const congestion_control_algorithm&) = delete;
    congestion_control_algorithm& operator=(const congestion_control_algorithm&) = delete;
    virtual ~congestion_control_algorithm() = default;

    /// Starts over with windows of `unit` bytes, the payload of one full packet.
    virtual void init(std::uint32_t unit) = 0;
    /// An acknowledgement when `loss` is false; otherwise a loss, found by time-out or by duplicates.
    virtual void on_event(bool loss, bool timeout) = 0;
    /// In bytes, a whole number of units.
    virtual std::uint32_t window() const = 0;
    virtual std::uint32_t unit() const = 0;
};

} // namespace vantrel
