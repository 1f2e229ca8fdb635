#include "host/framework/operation_queue.h"

#include <cerrno>

namespace vantrel::host {

HRESULT operation_queue::submit(IAsynIoOperation* offered) {
    return operation::begin(offered, scheduler_, [this](operation& pending) { add(pending); });
}

void operation_queue::add(operation& pending) {
    const bool first = waiting_.empty();
    waiting_.push_back(pending);
    if (!first) return;
    if (timing_ == first_attempt::on_delivery) return scheduler_.enqueue(*this);
    if (const auto result = attempt_(pending)) pending.finish(*result);
}

void operation_queue::abort() {
    scheduler_.withdraw(*this);
    while (!waiting_.empty()) waiting_.front().finish({ECANCELED});
}

void operation_queue::run(scheduler_lock& lock) {
    if (waiting_.empty()) return;
    operation& first = waiting_.front();
    const auto result = attempt_(first);
    if (!result) return;

    first.unlink();
    if (!waiting_.empty()) scheduler_.enqueue(*this);
    first.deliver(*result, lock);
}

} // namespace vantrel::host
