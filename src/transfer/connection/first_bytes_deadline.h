#pragma once

#include "foundation/async/asyn_io_operation.h"
#include "foundation/async/timeout_handler.h"

#include <chrono>
#include <functional>
#include <unordered_map>

namespace vantrel {

/// The time that an incoming connection has to deliver its first bytes, each operation that waits for them on a
/// framework timer of its own. A connecting side writes them at once, so one that is still short of them by then
/// has gone or never meant to send them, and would otherwise hold its socket for good.
///
/// On the framework's thread only, as its owner.
class first_bytes_deadline final : private timeout_handler {
public:
    /// As long as a reliable-UDP connection may go without a packet before it counts as lost.
    static constexpr std::chrono::milliseconds time_limit{30000};

    /// Told of an operation whose time has run out, which is then no longer watched.
    using expiry = std::function<void(asyn_io_operation& operation)>;

    explicit first_bytes_deadline(expiry on_expired) : on_expired_(std::move(on_expired)) {}

    /// Starts the time of an operation that begins to wait.
    void start(asyn_io_operation& operation);
    /// The operation waits no longer; nothing when it is not watched.
    void stop(const asyn_io_operation& operation);

private:
    void on_timeout(std::uint32_t timer_id) override;

    expiry on_expired_;
    std::uint32_t next_timer_id_ = 0;
    std::unordered_map<const asyn_io_operation*, std::uint32_t> timer_ids_;
    std::unordered_map<std::uint32_t, asyn_io_operation*> operations_;
};

} // namespace vantrel
