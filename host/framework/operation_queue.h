#pragma once

#include "host/framework/operation.h"

namespace vantrel::host {

/// The operations that wait on one direction of a device, served in order.
class operation_queue final : public task {
public:
    /// Makes the system call, with the lock held. If that would block, it sees to it that the queue runs again and
    /// returns nothing.
    using attempt = std::function<std::optional<outcome>(operation&)>;

    enum class first_attempt {
        in_call,
        /// Right before the sink is called, for what must not be taken by an operation that is then cancelled.
        on_delivery,
    };

    operation_queue(scheduler& owner, first_attempt timing, attempt step)
        : scheduler_(owner), timing_(timing), attempt_(std::move(step)) {}

    HRESULT submit(IAsynIoOperation* offered);

    // The caller holds the lock.

    bool empty() const { return waiting_.empty(); }
    void add(operation& pending);
    /// Fails all that wait. The owner calls it before its end.
    void abort();

private:
    void run(scheduler_lock& lock) override;

    scheduler& scheduler_;
    const first_attempt timing_;
    const attempt attempt_;
    intrusive_list<operation> waiting_;
};

} // namespace vantrel::host
