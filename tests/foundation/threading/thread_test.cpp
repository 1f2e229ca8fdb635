#include "foundation/threading/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zr::win32::multithread {
namespace {

using namespace std::chrono_literals;

struct worker final : thread {
    ~worker() override { stop(); }

    void run() override {
        if (++runs <= runs_that_throw) throw std::bad_alloc();
        running.set();
        stop_event().wait();
    }

    int runs_that_throw = 0;
    std::atomic<int> runs = 0;
    vantrel::platform::event running;
};

TEST(thread, runs_once_for_each_start_that_follows_a_stop) {
    worker subject;
    subject.stop();
    for (const int round : {1, 2}) {
        subject.running.reset();
        subject.start();
        subject.start();
        ASSERT_TRUE(subject.running.wait_for(30s));
        subject.stop();
        EXPECT_EQ(subject.runs, round);
    }
    subject.start(thread::start_mode::suspended);
    subject.stop();
    EXPECT_EQ(subject.runs, 2);
}

TEST(thread, outlives_an_exception) {
    worker subject;
    subject.runs_that_throw = 2;
    subject.start();
    EXPECT_TRUE(subject.running.wait_for(30s));
}

} // namespace
} // namespace zr::win32::multithread
