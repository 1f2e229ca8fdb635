#include "transfer/runtime/udt_timer.h"

#include "foundation/threading/thread.h"
#include "platform/periodic_timer.h"
#include "platform/wait.h"
#include "transfer/runtime/delta_timer.h"
#include "transfer/runtime/transfer_settings.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace vantrel::udt_timer {
namespace {

using namespace std::chrono_literals;

/// How long the thread waits before it asks the system for periodic timers again.
constexpr auto timer_retry_interval = 10s;
constexpr auto default_fast_interval = 30ms;
constexpr auto default_slow_interval = 100ms;

/// A wheel with its tick interval. The interval changes only at creation, but `set_timer` may read it on any thread.
struct timed_wheel {
    delta_timer timers;
    std::atomic<std::chrono::milliseconds::rep> interval_ms{1};

    void arm(std::chrono::milliseconds delay, timer_handler& handler, timer_id id) {
        using rep = std::chrono::milliseconds::rep;
        const rep ticks = std::max<rep>(delay.count(), 0) / interval_ms.load();
        timers.set(static_cast<std::uint32_t>(std::min<rep>(ticks, std::numeric_limits<std::uint32_t>::max())), handler,
                   id);
    }
};

// The wheels live as long as the process, closed while there is no timer thread, so that a late `set_timer` from
// another thread meets a wheel that ignores it, never a deleted one.
struct wheels {
    wheels() {
        fast.timers.close();
        slow.timers.close();
    }

    timed_wheel fast, slow;
};

wheels& the_wheels() {
    static wheels instance;
    return instance;
}

timed_wheel& wheel_for(timer_id id) {
    const bool fast = id == timer_id::retransmit || id == timer_id::delayed_ack;
    return fast ? the_wheels().fast : the_wheels().slow;
}

// Ticks the wheels from two periodic timers of the system. While the system gives none, the wheels stay closed and
// the thread asks again every 10 seconds.
class timer_thread final : public zr::win32::multithread::thread {
public:
    timer_thread() { make_periodic_timers(); }
    timer_thread(const timer_thread&) = delete;
    timer_thread& operator=(const timer_thread&) = delete;
    ~timer_thread() override { stop(); }

private:
    void run() override {
        for (;;) {
            if (!fast_ || !slow_) {
                if (stop_event().wait_for(timer_retry_interval)) return;
                make_periodic_timers();
                continue;
            }
            const auto ready =
                platform::wait_for_readable({&stop_event().descriptor(), &fast_->descriptor(), &slow_->descriptor()});
            if (ready == 0) return;
            if (ready == 1) tick_on(*fast_, the_wheels().fast);
            if (ready == 2) tick_on(*slow_, the_wheels().slow);
        }
    }

    static void tick_on(const platform::periodic_timer& timer, timed_wheel& wheel) {
        timer.acknowledge();
        wheel.timers.tick();
    }

    /// Leaves both timers, or neither when the system refuses one.
    void make_periodic_timers() {
        fast_.emplace(std::chrono::milliseconds(the_wheels().fast.interval_ms.load()));
        slow_.emplace(std::chrono::milliseconds(the_wheels().slow.interval_ms.load()));
        if (!fast_->usable() || !slow_->usable()) {
            fast_.reset();
            slow_.reset();
            return;
        }
        the_wheels().fast.timers.open();
        the_wheels().slow.timers.open();
    }

    std::optional<platform::periodic_timer> fast_, slow_;
};

// Creation and destruction happen on the framework's thread; the mutex only keeps two of them apart.
std::mutex lifecycle;
bool exists = false;
constinit timer_thread* running_thread = nullptr;

std::chrono::milliseconds positive_or(std::chrono::milliseconds interval, std::chrono::milliseconds fallback) {
    return interval > 0ms ? interval : fallback;
}

void open_wheels_with_current_intervals() {
    const transfer_settings& settings = transfer_settings::current();
    the_wheels().fast.interval_ms = positive_or(settings.fast_timer_interval, default_fast_interval).count();
    the_wheels().slow.interval_ms = positive_or(settings.slow_timer_interval, default_slow_interval).count();
}

} // namespace

void create() {
    const std::scoped_lock hold(lifecycle);
    if (exists) return;
    open_wheels_with_current_intervals();
    auto made = std::make_unique<timer_thread>();
    try {
        made->start();
    } catch (...) {
        // With no thread to tick them, the wheels take no timers.
        the_wheels().fast.timers.close();
        the_wheels().slow.timers.close();
        throw;
    }
    running_thread = made.release();
    exists = true;
}

void create_driven() {
    const std::scoped_lock hold(lifecycle);
    if (exists) return;
    open_wheels_with_current_intervals();
    the_wheels().fast.timers.open();
    the_wheels().slow.timers.open();
    exists = true;
}

void destroy() {
    const std::scoped_lock hold(lifecycle);
    if (!exists) return;
    delete running_thread;
    running_thread = nullptr;
    the_wheels().fast.timers.close();
    the_wheels().slow.timers.close();
    exists = false;
}

void set_timer(std::chrono::milliseconds delay, timer_handler& handler, timer_id id) {
    wheel_for(id).arm(delay, handler, id);
}

void kill_timer(timer_handler& handler, timer_id id) {
    wheel_for(id).timers.kill(handler, id);
}

void kill_timers(timer_handler& handler) {
    the_wheels().fast.timers.kill_all(handler);
    the_wheels().slow.timers.kill_all(handler);
}

void tick(wheel which) {
    (which == wheel::fast ? the_wheels().fast : the_wheels().slow).timers.tick();
}

} // namespace vantrel::udt_timer
