#include "host/framework/event_loop.h"
#include "support/probes.h"

#include <gmock/gmock.h>

#include <future>
#include <thread>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

using event_loop_test = probe_fixture;

TEST_F(event_loop_test, a_repeating_timer_keeps_its_beat_and_skips_the_beats_that_it_missed) {
    std::vector<std::chrono::milliseconds> fired;
    sink->reaction = [&] { fired.push_back(clock.uptime()); };
    framework->SetTimer(sink.get(), 1, 100, true);

    clock.advance(130ms);
    advance(70ms);
    clock.advance(450ms);
    advance(150ms);

    EXPECT_THAT(fired, ElementsAre(130ms, 200ms, 650ms, 700ms, 800ms));
}

TEST_F(event_loop_test, a_timer_that_is_due_can_still_be_killed_or_started_anew) {
    const auto bystander = make_com<probe>();
    for (const std::uint32_t id : {1U, 2U, 3U, 0xFFFFFFFFU}) framework->SetTimer(sink.get(), id, 10, id == 3);
    framework->SetTimer(bystander.get(), 2, 500, false);
    sink->reaction = [&] {
        if (sink->timers.size() > 1) return;
        framework->KillTimer(sink.get(), 2);
        framework->SetTimer(sink.get(), 3, 50, false);
        framework->SetTimer(sink.get(), 0xFFFFFFFF, 400, true);
    };

    advance(59ms);
    EXPECT_THAT(sink->timers, ElementsAre(1));
    advance(200ms);
    framework->KillAllTimers(sink.get());
    EXPECT_FALSE(sink->held_by_others());
    advance(1s);

    EXPECT_THAT(sink->timers, ElementsAre(1, 3));
    EXPECT_THAT(bystander->timers, ElementsAre(2));
    EXPECT_FALSE(bystander->held_by_others());
}

TEST_F(event_loop_test, dropping_the_messages_of_one_sink_frees_them_and_spares_the_others) {
    const auto leaving = make_com<probe>();
    framework->RegisterMessageSink(sink.get());
    framework->RegisterMessageSink(leaving.get());
    for (const std::uint32_t id : {1U, 2U}) {
        framework->PostMessage(sink.get(), id, 0, 0);
        framework->PostMessage(leaving.get(), id, 0, 0);
    }

    framework->CancelMessages(leaving.get());
    EXPECT_THAT(leaving->freed, ElementsAre(1, 2));
    EXPECT_EQ(framework->PostMessage(leaving.get(), 3, 0, 0), S_OK);
    framework->UnregisterMessageSink(leaving.get());
    EXPECT_TRUE(failed(framework->PostMessage(leaving.get(), 4, 0, 0)));
    EXPECT_TRUE(failed(framework->SendMessage(leaving.get(), 5, 0, 0)));
    EXPECT_FALSE(leaving->held_by_others());
    run_until_idle();

    EXPECT_THAT(leaving->freed, ElementsAre(1, 2, 3));
    EXPECT_THAT(leaving->messages, IsEmpty());
    EXPECT_THAT(sink->messages, ElementsAre(1, 2));
}

TEST_F(event_loop_test, a_completion_is_queued_once_and_keeps_its_operation_alive) {
    operation_ptr operation = room_for(0);
    EXPECT_EQ(framework->CompleteOperation(operation.get()), S_OK);
    EXPECT_TRUE(failed(framework->CompleteOperation(operation.get())));
    EXPECT_TRUE(failed(framework->CompleteOperation(nullptr)));
    EXPECT_TRUE(failed(host::event_loop().framework()->CompleteOperation(room_for(0).get())));
    operation.reset();
    EXPECT_THAT(sink->completed, IsEmpty());

    run_until_idle();
    EXPECT_EQ(sink->completed.size(), 1U);
    EXPECT_FALSE(sink->held_by_others());
}

TEST_F(event_loop_test, cancelled_operations_let_go_at_once_and_never_complete) {
    const auto other = make_com<probe>();
    const operation_ptr queued = carrying("kept"), idle = room_for(0), spared = make_operation(*framework, other.get());
    const auto object = make_com<probe>();
    queued->SetResult(0, 4);
    queued->SetResultObject(static_cast<IAsynTimerEvents*>(object.get()));
    framework->CompleteOperation(queued.get());
    framework->CompleteOperation(spared.get());

    framework->CancelOperations(sink.get());
    EXPECT_TRUE(failed(queued->SetResultObject(static_cast<IAsynTimerEvents*>(object.get()))));
    EXPECT_TRUE(failed(framework->CompleteOperation(idle.get())));
    EXPECT_FALSE(sink->held_by_others());
    EXPECT_FALSE(object->held_by_others());
    EXPECT_EQ(references(queued.get()), 1U);

    run_until_idle();
    EXPECT_THAT(sink->completed, IsEmpty());
    EXPECT_THAT(other->completed, ElementsAre(spared.get()));
    EXPECT_EQ(result_of(queued).bytes, "kept");
}

TEST_F(event_loop_test, other_threads_complete_cancel_and_release_while_the_loop_runs) {
    constexpr std::size_t rounds = 2000;
    const auto doomed = make_com<probe>();
    const auto work = [&] {
        for (std::size_t round = 0; round < rounds; ++round) {
            const operation_ptr operation = make_operation(*framework, doomed.get());
            framework->CompleteOperation(operation.get());
            framework->SetTimer(doomed.get(), 1, 0, false);
            framework->CompleteOperation(room_for(1).get());
            if (round % 2 == 0) operation->Cancel();
            if (round % 3 == 0) framework->CancelOperations(doomed.get());
            framework->KillAllTimers(doomed.get());
        }
    };
    sink->reaction = [&] {
        if (sink->completed.size() == 2 * rounds) loop.stop();
    };
    {
        const std::jthread first(work), second(work);
        loop.run();
    }
    run_until_idle();
    EXPECT_FALSE(sink->held_by_others());
    EXPECT_FALSE(doomed->held_by_others());
}

TEST(event_loop, a_sleeping_loop_wakes_for_a_timer_and_a_stop_from_another_thread) {
    host::event_loop loop;
    const auto sink = make_com<probe>();
    std::promise<void> running, fired;
    sink->reaction = [&] { fired.set_value(); };
    loop.post([&] { running.set_value(); });
    const std::jthread other([&] {
        running.get_future().wait();
        loop.framework()->SetTimer(sink.get(), 7, 5, false);
        fired.get_future().wait();
        loop.stop();
    });
    loop.run();
    EXPECT_THAT(sink->timers, ElementsAre(7));

    loop.stop();
    loop.run();
}

TEST(event_loop, its_end_drops_everything_and_leaves_objects_that_refuse_work) {
    std::optional<host::event_loop> loop(std::in_place);
    const com_ptr framework = loop->framework();
    const auto sink = make_com<probe>();
    const operation_ptr kept = make_operation(*framework, sink.get());
    framework->RegisterMessageSink(sink.get());

    // Whether it is queued in time or comes too late, the sender must get a failure.
    auto sent = std::async(std::launch::async, [&] { return framework->SendMessage(sink.get(), 2, 0, 0); });
    sent.wait_for(50ms);
    framework->PostMessage(sink.get(), 1, 0, 0);
    framework->SetTimer(sink.get(), 1, 0, true);
    framework->CompleteOperation(make_operation(*framework, sink.get()).get());
    loop->post([sink] { ADD_FAILURE(); });
    loop.reset();

    const HRESULT answer = sent.get();
    EXPECT_TRUE(failed(answer));
    EXPECT_EQ(std::ranges::count(sink->freed, 2), answer == E_ABORT);
    EXPECT_EQ(std::ranges::count(sink->freed, 1), 1);

    operation_ptr late;
    EXPECT_TRUE(failed(framework->CreateOperation(sink.get(), late.put())));
    EXPECT_TRUE(failed(framework->CompleteOperation(kept.get())));
    EXPECT_TRUE(failed(framework->SetTimer(sink.get(), 1, 0, false)));
    EXPECT_TRUE(failed(framework->RegisterMessageSink(sink.get())));
    EXPECT_TRUE(failed(framework->SendMessage(sink.get(), 3, 0, 0)));
    EXPECT_FALSE(sink->held_by_others());
    EXPECT_TRUE(sink->completed.empty() && sink->timers.empty() && sink->messages.empty());
}

} // namespace
} // namespace vantrel::test
