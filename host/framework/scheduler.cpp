// The only file that sees Asio, which serves as the reactor.
#include "host/framework/scheduler.h"

#include <asio/bind_allocator.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/basic_stream_descriptor.hpp>

#include <algorithm>
#include <array>
#include <memory_resource>
#include <tuple>

namespace vantrel::host {
namespace {

using executor = asio::io_context::executor_type;
using asio_descriptor = asio::posix::basic_stream_descriptor<executor>;

/// Enough to spread the cost of asking for ready sockets, and few enough that neither they nor the timers wait long.
constexpr int tasks_per_turn = 64;
/// Keeps sums of time from overflowing.
constexpr scheduler::duration longest_sleep = std::chrono::hours{1};

/// One wait for readiness, with room for Asio's record of it so that waiting allocates nothing.
struct wait_slot {
    static constexpr std::size_t record_size = 256;

    task* waiter = nullptr;
    std::array<std::byte, record_size> storage{};
    std::pmr::monotonic_buffer_resource memory{storage.data(), storage.size()};
};

} // namespace

struct scheduler::reactor {
    // Asio opens descriptors of its own along with the first I/O object. Later there may be none to be had.
    reactor() { const asio_descriptor first(context); }

    asio::io_context context{1};
    asio::executor_work_guard<executor> keep_waiting{context.get_executor()};
};

scheduler::scheduler(std::function<duration()> clock)
    : clock_(std::move(clock)), reactor_(std::make_unique<reactor>()) {}

scheduler::~scheduler() = default;

bool scheduler::turn(scheduler_lock& lock, duration patience) {
    collect_ready_sockets(lock, queue_.empty() ? patience : duration::zero());
    collect_due_tasks();

    int done = 0;
    for (; done < tasks_per_turn && !queue_.empty(); ++done) {
        task& next = queue_.front();
        next.unlink();
        next.run(lock);
        if (!lock) lock.lock();
    }
    return done > 0;
}

void scheduler::collect_ready_sockets(scheduler_lock& lock, duration patience) {
    const duration sleep = std::min({patience, time_to_next_deadline().value_or(patience), longest_sleep});
    const bool may_sleep = sleep > duration::zero();
    sleeping_ = may_sleep;
    reactor_->context.restart();
    lock.unlock();
    if (may_sleep)
        reactor_->context.run_one_for(sleep);
    else
        reactor_->context.poll();
    lock.lock();
    sleeping_ = false;
}

void scheduler::collect_due_tasks() {
    if (agenda_.empty()) return;
    const duration present = now();
    while (!agenda_.empty() && agenda_.begin()->first <= present) enqueue(*agenda_.begin()->second);
}

void scheduler::wake() {
    if (std::exchange(sleeping_, false)) reactor_->context.stop();
}

void scheduler::enqueue(task& work) {
    if (work.linked()) return;
    withdraw(work);
    queue_.push_back(work);
    wake();
}

void scheduler::enqueue_at(task& work, duration deadline) {
    withdraw(work);
    const auto appointment = agenda_.emplace(deadline, &work);
    work.appointment_ = appointment;
    if (appointment == agenda_.begin()) wake();
}

void scheduler::withdraw(task& work) {
    work.unlink();
    if (const auto appointment = std::exchange(work.appointment_, std::nullopt)) agenda_.erase(*appointment);
}

std::optional<scheduler::duration> scheduler::time_to_next_deadline() const {
    if (agenda_.empty()) return std::nullopt;
    return std::max(agenda_.begin()->first - now(), duration::zero());
}

/// Shared with the waits in progress, which end some time after the socket has been closed.
struct watched_socket::state {
    explicit state(asio::io_context& context) : descriptor(context) {}

    asio_descriptor descriptor;
    wait_slot reading, writing;
};

int watched_socket::assign(unique_descriptor socket) {
    close();
    auto fresh = std::make_shared<state>(scheduler_.reactor_->context);
    if (asio::error_code error; fresh->descriptor.assign(socket.get(), error)) return error.value();
    socket.release();
    state_ = std::move(fresh);
    return 0;
}

void watched_socket::close() {
    if (!state_) return;
    state_->reading.waiter = state_->writing.waiter = nullptr;
    asio::error_code ignored;
    std::ignore = state_->descriptor.close(ignored);
    state_.reset();
}

int watched_socket::get() const {
    return state_ ? state_->descriptor.native_handle() : -1;
}

void watched_socket::enqueue_when(readiness wanted, task& work) {
    const bool reading = wanted == readiness::readable;
    wait_slot& slot = reading ? state_->reading : state_->writing;
    if (std::exchange(slot.waiter, &work)) return;

    auto on_ready = [&owner = scheduler_, &slot, keep_slot = state_](const asio::error_code&) {
        const auto lock = owner.lock();
        if (task* waiter = std::exchange(slot.waiter, nullptr)) owner.enqueue(*waiter);
    };
    slot.memory.release();
    state_->descriptor.async_wait(
        reading ? asio_descriptor::wait_read : asio_descriptor::wait_write,
        asio::bind_allocator(std::pmr::polymorphic_allocator<>(&slot.memory), std::move(on_ready)));
}

} // namespace vantrel::host
