#include "foundation/threading/thread.h"

#include "foundation/base/exception_barrier.h"

namespace zr::win32::multithread {
namespace {

// Keeps a fault that repeats from taking a whole core.
constexpr std::chrono::milliseconds pause_after_exception{10};

} // namespace

thread::~thread() {
    stop();
}

void thread::start(start_mode mode) {
    if (worker_.joinable()) return;
    stop_event_.reset();
    worker_ = std::thread([this, mode] { mode == start_mode::running ? run_until_it_returns() : stop_event_.wait(); });
}

void thread::stop() {
    if (!worker_.joinable()) return;
    stop_event_.set();
    worker_.join();
}

void thread::run_until_it_returns() {
    while (vantrel::failed(vantrel::exception_barrier([this] { run(); }))) {
        if (stop_event_.wait_for(pause_after_exception)) return;
    }
}

} // namespace zr::win32::multithread
