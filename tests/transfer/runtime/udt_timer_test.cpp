/*
 * Tests a wheel that fires timers after a number of ticks, and the shared timer that owns a fast
 * and a slow wheel. Recorders are the handlers: a callback writes an entry to a firing_log, then
 * runs an optional reaction that may set, kill or throw. The delta_timer tests tick their own
 * wheel, and the first udt_timer tests use create_driven() and tick by hand, so they compare exact
 * tick counts. The last two use create(), where a thread ticks and events take the place of
 * counting.
 */
#include "foundation/store/setting.h"
#include "platform/event.h"
#include "support/threads.h"
#include "transfer/runtime/delta_timer.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udt_timer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

/// What fired, as "handler:id", in order. Filled on whichever thread ticks.
class firing_log {
public:
    void add(const std::string& entry) {
        const std::scoped_lock hold(lock_);
        entries_.push_back(entry);
    }
    std::vector<std::string> take() {
        const std::scoped_lock hold(lock_);
        // The exchange leaves the list empty, so a call returns just what fired since the previous
        // call.
        return std::exchange(entries_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> entries_;
};

// A handler that records its callbacks and can be told to react. Copying is ruled out because
// timers are armed for this very object, and the destructor kills them by its reference.
struct recorder final : timer_handler {
    recorder(std::string label, firing_log& into) : name(std::move(label)), log(into) {}
    ~recorder() { udt_timer::kill_timers(*this); }
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;

    void on_timer(timer_id id) override {
        // The lock state and the entry are recorded before the reaction runs, so a handler that
        // throws still appears in the log.
        held_layer_lock = transfer_layer_lock().held_by_this_thread();
        log.add(name + ":" + std::to_string(static_cast<std::uint32_t>(id)));
        if (reaction) reaction(id);
    }

    std::string name;
    // A reference, so the log has to be declared before its recorders and thereby outlive them.
    firing_log& log;
    std::function<void(timer_id)> reaction;
    bool held_layer_lock = false;
};

// The digit in id_3, id_5 and id_7 is the enumerator's numeric value, which recorder logs: id_3
// fired on a reads "a:3".
constexpr auto id_2 = timer_id::zero_window_probe;
constexpr auto id_3 = timer_id::keep_alive;
constexpr auto id_5 = timer_id::sn_request_retry;
constexpr auto id_7 = timer_id::connect_retry;

class delta_timer_test : public testing::Test {
protected:
    std::vector<std::string> tick() {
        wheel.tick();
        return log.take();
    }

    delta_timer wheel;
    firing_log log;
    recorder a{"a", log}, b{"b", log}, c{"c", log};
};

TEST_F(delta_timer_test, fires_each_timer_on_its_tick_and_one_tick_in_the_order_of_setting) {
    wheel.set(3, a, id_3);
    wheel.set(1, b, id_3);
    wheel.set(0, c, id_5); // 0 counts as 1
    wheel.set(3, a, id_7);
    EXPECT_THAT(tick(), ElementsAre("b:3", "c:5"));
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(tick(), ElementsAre("a:3", "a:7"));
    EXPECT_THAT(tick(), IsEmpty());
}

TEST_F(delta_timer_test, setting_again_keeps_one_timer_due_by_the_last_setting_behind_the_others_of_its_tick) {
    wheel.set(2, a, id_3);
    wheel.set(2, b, id_3);
    // Moves a behind b within tick 2, although a was set for that tick first.
    wheel.set(2, a, id_3);
    wheel.set(9, c, id_3);
    // Brings c forward from tick 9 to tick 1. The ten empty ticks at the end are ticks 3 to 12, so
    // a leftover due on tick 9 would show.
    wheel.set(1, c, id_3);
    EXPECT_THAT(tick(), ElementsAre("c:3"));
    EXPECT_THAT(tick(), ElementsAre("b:3", "a:3"));
    for (int i = 0; i < 10; ++i) EXPECT_THAT(tick(), IsEmpty());
}

TEST_F(delta_timer_test, killed_timers_never_fire_and_other_handlers_keep_theirs) {
    wheel.kill(a, id_3); // not armed: nothing
    wheel.set(1, a, id_2);
    wheel.set(1, a, id_3);
    wheel.set(2, a, id_7);
    wheel.set(1, b, id_3);
    wheel.set(1, b, id_5);
    wheel.set(1, c, id_3);
    wheel.kill(b, id_3);
    wheel.kill_all(a);
    EXPECT_THAT(tick(), ElementsAre("b:5", "c:3"));
    EXPECT_THAT(tick(), IsEmpty());

    wheel.set(1, a, id_3);
    wheel.clear();
    EXPECT_THAT(tick(), IsEmpty());
}

TEST_F(delta_timer_test, a_handler_may_re_arm_and_kill_from_its_callback) {
    int rounds = 0;
    // Rounds 1 and 2, on ticks 1 and 2, set a again, and round 3 does not. A delay of 0 set from a
    // callback means the next tick; if it meant the current one, all three rounds would appear in
    // the first tick.
    a.reaction = [&](timer_id id) {
        wheel.kill(b, id_3); // due on this same tick, behind a
        if (++rounds < 3) wheel.set(0, a, id);
    };
    wheel.set(1, a, id_3);
    wheel.set(1, b, id_3);
    wheel.set(2, c, id_3);
    EXPECT_THAT(tick(), ElementsAre("a:3"));
    // c has been waiting for tick 2 from the start, while a joined that tick during tick 1, so c
    // goes first.
    EXPECT_THAT(tick(), ElementsAre("c:3", "a:3"));
    EXPECT_THAT(tick(), ElementsAre("a:3"));
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_TRUE(a.held_layer_lock);
}

TEST_F(delta_timer_test, a_failing_handler_is_reported_and_leaves_no_lock_held) {
    a.reaction = [](timer_id) { throw std::runtime_error("handler failed"); };
    wheel.set(1, a, id_3);
    wheel.set(1, b, id_3);
    testing::internal::CaptureStderr();
    // b is due on the same tick behind a, so its entry shows that the tick carries on after the
    // exception.
    EXPECT_THAT(tick(), ElementsAre("a:3", "b:3"));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("handler failed"));

    // Another thread can take both locks.
    std::thread([&] {
        // A lock still held by the ticking thread would block here, and join() would not return.
        const std::scoped_lock hold(transfer_layer_lock());
        wheel.set(1, c, id_3);
    }).join();
    EXPECT_THAT(tick(), ElementsAre("c:3"));
}

TEST_F(delta_timer_test, a_closed_wheel_forgets_its_timers_and_ignores_new_ones_until_opened) {
    wheel.set(1, a, id_3);
    wheel.close();
    // Dropped, not kept for later: after open() only c fires, though b had the same delay.
    wheel.set(1, b, id_3);
    EXPECT_THAT(tick(), IsEmpty());
    wheel.open();
    wheel.set(1, c, id_3);
    EXPECT_THAT(tick(), ElementsAre("c:3"));
}

// The driven timer, with the intervals of the stored settings.
class udt_timer_test : public testing::Test {
protected:
    void SetUp() override {
        // Written again before each test, because one test stores other intervals. The values take
        // effect through load_transfer_settings(), so that call comes last.
        setting::set_int("peer_download", "P2P_FAST_TIMER_INTERVAL", 30);
        setting::set_int("peer_download", "P2P_SLOW_TIMER_INTERVAL", 100);
        load_transfer_settings();
    }
    void TearDown() override { udt_timer::destroy(); }

    /// The tick of `which` on which the timer fires, counting from 1; 0 when it does not fire in `limit` ticks.
    int ticks_until_fired(udt_timer::wheel which, int limit = 1000) {
        // Only the given wheel advances. take() also drains the log, so an entry seen by one call
        // is not counted by the next.
        for (int tick = 1; tick <= limit; ++tick) {
            udt_timer::tick(which);
            if (!log.take().empty()) return tick;
        }
        return 0;
    }

    firing_log log;
    recorder handler{"h", log};
};

TEST_F(udt_timer_test, the_id_chooses_the_wheel_and_the_delay_the_number_of_its_ticks) {
    using enum udt_timer::wheel;
    struct row {
        std::chrono::milliseconds delay;
        timer_id id;
        udt_timer::wheel wheel;
        int ticks;
    };
    // The count is the delay divided by the wheel's interval, rounded down, and at least 1. With
    // 30 ms fast and 100 ms slow, 450 / 100 gives 4 and 3000 / 30 gives 100, while 99 / 100 gives
    // 0 and therefore 1, as does -5.
    const row rows[] = {
        {0ms, timer_id::keep_alive, slow, 1},          {99ms, timer_id::keep_alive, slow, 1},
        {450ms, timer_id::zero_window_probe, slow, 4}, {10ms, timer_id::delayed_ack, fast, 1},
        {3000ms, timer_id::retransmit, fast, 100},     {3000ms, timer_id::overall_limit, slow, 30},
        {-5ms, timer_id::retransmit, fast, 1},
    };
    udt_timer::create_driven();
    for (const row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.delay.count() << " ms on id " << static_cast<int>(row.id));
        udt_timer::set_timer(row.delay, handler, row.id);
        // The other wheel runs first for 1000 ticks, far beyond the largest count in the table,
        // and must stay quiet. The expected wheel has not moved meanwhile, so the next line still
        // counts from 1.
        EXPECT_EQ(ticks_until_fired(row.wheel == fast ? slow : fast), 0);
        EXPECT_EQ(ticks_until_fired(row.wheel), row.ticks);
    }
}

TEST_F(udt_timer_test, the_intervals_come_from_the_settings_and_a_useless_one_keeps_its_default) {
    setting::set_int("peer_download", "P2P_SLOW_TIMER_INTERVAL", 50);
    setting::set_int("peer_download", "P2P_FAST_TIMER_INTERVAL", 0);
    load_transfer_settings();
    udt_timer::create_driven();
    udt_timer::set_timer(450ms, handler, timer_id::zero_window_probe);
    // 450 / 50 = 9, where the 100 ms from SetUp would give 4.
    EXPECT_EQ(ticks_until_fired(udt_timer::wheel::slow), 9);
    udt_timer::set_timer(300ms, handler, timer_id::retransmit);
    // The stored 0 is not taken over: 10 ticks for 300 ms match an interval of 30 ms.
    EXPECT_EQ(ticks_until_fired(udt_timer::wheel::fast), 10);
}

TEST_F(udt_timer_test, nothing_is_armed_while_no_timer_exists_and_destroy_drops_what_was) {
    udt_timer::set_timer(0ms, handler, timer_id::keep_alive);
    udt_timer::create_driven();
    // A delay of 0 would fire on the first tick, so five quiet ticks show that the earlier call
    // was dropped and not postponed.
    EXPECT_EQ(ticks_until_fired(udt_timer::wheel::slow, 5), 0);

    udt_timer::set_timer(100ms, handler, timer_id::keep_alive);
    udt_timer::set_timer(30ms, handler, timer_id::retransmit);
    udt_timer::destroy();
    udt_timer::set_timer(0ms, handler, timer_id::keep_alive);
    udt_timer::create_driven();
    EXPECT_EQ(ticks_until_fired(udt_timer::wheel::slow, 5), 0);
    EXPECT_EQ(ticks_until_fired(udt_timer::wheel::fast, 5), 0);

    udt_timer::set_timer(100ms, handler, timer_id::keep_alive);
    udt_timer::kill_timer(handler, timer_id::retransmit); // another wheel's id: the slow timer stays
    EXPECT_EQ(ticks_until_fired(udt_timer::wheel::slow, 5), 1);
}

TEST_F(udt_timer_test, handlers_on_other_threads_set_and_kill_while_the_thread_ticks) {
    udt_timer::create();
    constexpr std::size_t threads = 4;
    test::run_together(threads, [&](std::size_t index) {
        firing_log own_log;
        platform::event fired;
        // Goes first: killing its timers waits for a callback under way.
        recorder own("t" + std::to_string(index), own_log);
        own.reaction = [&fired](timer_id id) {
            if (id == timer_id::keep_alive) fired.set();
        };
        for (int round = 0; round < 300; ++round) {
            udt_timer::set_timer(0ms, own, timer_id::retransmit);
            udt_timer::set_timer(0ms, own, timer_id::relay_search);
            if (round % 3 == 0) udt_timer::kill_timer(own, timer_id::retransmit);
            if (round % 5 == 0) udt_timer::kill_timers(own);
        }
        // Set after the last kill in the loop, so nothing removes it and it has to fire.
        udt_timer::set_timer(0ms, own, timer_id::keep_alive);
        EXPECT_TRUE(fired.wait_for(30s));
    });
}

TEST_F(udt_timer_test, the_thread_ticks_both_wheels_and_outlives_a_failing_handler) {
    platform::event fast_done, failed, slow_done;
    int fast_rounds = 0;
    handler.reaction = [&](timer_id id) {
        // Firings 1 to 4 set the timer again and the fifth does not, so the count stops at 5. The
        // id is tested first, which keeps the other timers from raising it.
        if (id == timer_id::retransmit && ++fast_rounds < 5) udt_timer::set_timer(0ms, handler, id);
        if (fast_rounds == 5) fast_done.set();
        if (id == timer_id::keep_alive) slow_done.set();
        if (id == timer_id::overall_limit) {
            failed.set();
            throw std::runtime_error("handler failed");
        }
    };
    testing::internal::CaptureStderr();
    udt_timer::create();
    udt_timer::set_timer(0ms, handler, timer_id::retransmit);
    udt_timer::set_timer(0ms, handler, timer_id::overall_limit);
    ASSERT_TRUE(failed.wait_for(30s));
    // Set only after the failure and on the same slow wheel, so its firing shows that this wheel
    // still ticks.
    udt_timer::set_timer(200ms, handler, timer_id::keep_alive);
    const bool both_fired = fast_done.wait_for(30s) && slow_done.wait_for(30s);
    // Comes before the assertion below, which may leave the test: the reaction refers to local
    // events, while the handler is a fixture member and outlives them.
    udt_timer::destroy();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("handler failed"));
    ASSERT_TRUE(both_fired);
    EXPECT_EQ(fast_rounds, 5);
    EXPECT_TRUE(handler.held_layer_lock);
}

} // namespace
} // namespace vantrel
