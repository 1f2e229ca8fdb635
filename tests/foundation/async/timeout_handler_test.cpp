#include "foundation/async/timeout_handler.h"
#include "support/adapter_fixture.h"

#include <gmock/gmock.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::Pair;

struct alarm final : timeout_handler {
    explicit alarm(std::function<void(std::uint32_t)> action) : ring(std::move(action)) {}
    void on_timeout(std::uint32_t id) override { std::function{ring}(id); }

    std::function<void(std::uint32_t)> ring;
};

using timeout_handler_test = test::adapter_fixture;

TEST_F(timeout_handler_test, timers_fire_once_or_repeatedly_until_they_are_killed_or_set_anew) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fired; // id and time
    alarm subject([&](std::uint32_t id) { fired.emplace_back(id, platform::tick_count()); });
    subject.set_timer(2000ms, 3, timeout_handler::timer_mode::repeating);
    subject.set_timer(500ms, 1);
    subject.set_timer(100ms, 2);
    subject.set_timer(3000ms, 2);
    subject.set_timer(9000ms, 4);

    advance(5s);
    subject.kill_timer(3);
    advance(2s);
    subject.kill_all_timers();
    advance(60s);
    EXPECT_THAT(fired, ElementsAre(Pair(1, 500), Pair(3, 2000), Pair(2, 3000), Pair(3, 4000)));
}

TEST_F(timeout_handler_test, a_timer_that_is_due_does_not_reach_a_destroyed_handler) {
    int fired = 0;
    std::unique_ptr<alarm> subject;
    subject = std::make_unique<alarm>([&](std::uint32_t) {
        ++fired;
        subject.reset();
    });
    subject->set_timer(10ms, 1, timeout_handler::timer_mode::repeating);
    subject->set_timer(10ms, 2);

    advance(1s);
    EXPECT_EQ(fired, 1);
}

} // namespace
} // namespace vantrel
