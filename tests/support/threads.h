#pragma once

#include <latch>
#include <thread>
#include <vector>

namespace vantrel::test {

/// Runs `body(index)` on `count` threads that start together, and waits for them.
void run_together(std::size_t count, const auto& body) {
    std::latch start(static_cast<std::ptrdiff_t>(count));
    std::vector<std::jthread> threads;
    for (std::size_t index = 0; index < count; ++index) {
        threads.emplace_back([&, index] {
            start.arrive_and_wait();
            body(index);
        });
    }
}

} // namespace vantrel::test
