// The reliable-UDP timers: two wheels, of 30 ms and 100 ms ticks by default, driven by a thread of their own.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantrel {

/// Ids 0 and 1 run on the fast wheel, all others on the slow one.
enum class timer_id : std::uint32_t {
    retransmit = 0,
    delayed_ack = 1,
    zero_window_probe = 2,
    keep_alive = 3,
    sn_request_retry = 5,
    connect_retry = 7, ///< also the path check of a multi-path channel and the punching hello
    broker_request_retry = 10,
    relay_search = 13,
    relay_budget = 14,
    relay_peer_search = 15,
    relay_expiry = 16,
    passive_hello = 17,
    overall_limit = 18,
};

/// Whatever sets timers on the wheels. It is called on the timer thread with the transfer-layer lock held.
class timer_handler {
public:
    virtual void on_timer(timer_id id) = 0;

protected:
    ~timer_handler() = default;
};

/// The process's one timer thread, from the transfer layer's start to its stop. While there is none, or while the
/// system gives it no periodic timers, setting a timer does nothing. Set, kill and kill_all from any thread.
namespace udt_timer {

void create();
/// As `create`, but the caller ticks the wheels in the thread's place, as a simulation does.
void create_driven();
/// Stops the thread; the timers still armed never fire.
void destroy();

/// Arms the timer anew when it is armed already. It fires on the k-th tick from now, k = max(1, delay / interval).
void set_timer(std::chrono::milliseconds delay, timer_handler& handler, timer_id id);
void kill_timer(timer_handler& handler, timer_id id);
/// Every handler calls this when it is destroyed.
void kill_timers(timer_handler& handler);

enum class wheel { fast, slow };
/// One tick of a wheel, as the thread gives it: under the transfer-layer lock, due timers in the order they were set.
void tick(wheel which);

} // namespace udt_timer
} // namespace vantrel
