#include "transfer/connection/first_bytes_deadline.h"

namespace vantrel {

void first_bytes_deadline::start(asyn_io_operation& operation) {
    stop(operation);
    while (operations_.contains(next_timer_id_)) ++next_timer_id_; // only after ids have wrapped around
    const std::uint32_t timer_id = next_timer_id_++;
    timer_ids_.emplace(&operation, timer_id);
    operations_.emplace(timer_id, &operation);
    set_timer(time_limit, timer_id);
}

void first_bytes_deadline::stop(const asyn_io_operation& operation) {
    const auto watched = timer_ids_.extract(&operation);
    if (!watched) return;
    operations_.erase(watched.mapped());
    kill_timer(watched.mapped());
}

void first_bytes_deadline::on_timeout(std::uint32_t timer_id) {
    const auto expired = operations_.extract(timer_id);
    if (!expired) return;
    timer_ids_.erase(expired.mapped());
    on_expired_(*expired.mapped());
}

} // namespace vantrel
