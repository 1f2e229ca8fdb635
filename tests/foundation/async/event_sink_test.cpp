#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/asyn_message_handler.h"
#include "foundation/async/timeout_handler.h"
#include "support/adapter_fixture.h"

#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

/// Its callbacks renew themselves, so the framework is always about to make one.
struct restless_handler final : asyn_io_handler, asyn_message_handler, timeout_handler {
    restless_handler(critical_section& guard, int& shared_count)
        : asyn_io_handler(&guard), asyn_message_handler(&guard), timeout_handler(&guard), calls(shared_count) {}

    void on_complete(asyn_io_operation& operation) override { operation.post_completion(), ++calls; }
    void on_message(std::uint32_t id, std::uintptr_t, std::uintptr_t) override { post_message(id), ++calls; }
    void on_timeout(std::uint32_t id) override { set_timer(0ms, id), ++calls; }

    int& calls;
};

using handler_ptr = std::unique_ptr<restless_handler>;
using event_sink_test = test::adapter_fixture;

TEST_F(event_sink_test, what_another_thread_ends_under_the_guard_never_calls_back) {
    const auto completions = [](handler_ptr& h) { h->create_operation()->post_completion(); };
    const auto messages = [](handler_ptr& h) { h->post_message(0); };
    const auto timers = [](handler_ptr& h) { h->set_timer(0ms, 1); };
    const auto destroy = [](handler_ptr& h) { h.reset(); };
    const struct {
        std::function<void(handler_ptr&)> start, end;
    } cases[] = {
        {completions, destroy},
        {completions, [](handler_ptr& h) { h->delete_all_operations(); }},
        {messages, destroy},
        {timers, destroy},
        {timers, [](handler_ptr& h) { h->kill_timer(1); }},
        {timers, [](handler_ptr& h) { h->set_timer(1h, 1); }},
    };

    critical_section guard;
    const auto run_case = [&](const auto& c) {
        int calls = 0;
        std::unique_lock held(guard);
        auto handler = std::make_unique<restless_handler>(guard, calls);
        for (c.start(handler); calls == 0; held.lock()) {
            held.unlock();
            std::this_thread::yield();
        }
        std::this_thread::yield(); // more often than not, the framework's thread is now waiting for the guard
        c.end(handler);
        calls = 0;

        int ignored = 0;
        restless_handler latecomer(guard, ignored);
        for (latecomer.post_message(0); ignored == 0; held.lock()) {
            held.unlock();
            std::this_thread::yield();
        }
        EXPECT_EQ(calls, 0) << "case " << &c - cases;
    };
    const std::jthread owner([&] {
        for (int round = 0; round < 50; ++round) std::ranges::for_each(cases, run_case);
        loop.stop();
    });
    loop.run();
}

} // namespace
} // namespace vantrel
