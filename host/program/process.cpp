/*
 * Sets up the process around a program's body and turns a termination signal into a stop of the
 * event loop. run_program blocks the signals first, threads started later inherit that mask, and
 * the watcher thread of stop_on_signal then collects them with sigwait.
 */
#include "host/program/process.h"

#include "host/program/printable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

namespace vantrel::host {
namespace {

constexpr std::chrono::seconds patience_after_signal{5};

sigset_t termination_signals() {
    sigset_t signals{};
    ::sigemptyset(&signals);
    ::sigaddset(&signals, SIGINT);
    ::sigaddset(&signals, SIGTERM);
    return signals;
}

// Or else the next socket or file would get the number, and be taken for the stream.
void fill_closed_standard_streams() {
    // open takes the lowest free number, so going upwards puts each replacement in its own place:
    // with 0 and 2 closed, the first call gives 0 and the second 2.
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (::fcntl(stream, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
}

} // namespace

void print_error(std::string_view message) {
    // Joined into one string first, because standard error is unbuffered and separate pieces could
    // mix with another thread's output.
    std::cerr << program_invocation_short_name + (": " + printable(message)) + '\n';
}

int run_program(const std::function<int()>& body) {
    fill_closed_standard_streams();
    const sigset_t signals = termination_signals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return body();
    } catch (const std::exception& error) {
        print_error(error.what());
        return exit_failure;
    }
}

// The thread starts at once and uses the other members, so watcher_ must stay the last one
// declared.
stop_on_signal::stop_on_signal(event_loop& loop) : watcher_([this, &loop] { watch(loop); }) {}

stop_on_signal::~stop_on_signal() {
    // Set before the signal is sent, or the watcher would take its wake-up for a real request to
    // stop.
    dismissed_.set();
    ::pthread_kill(watcher_.native_handle(), SIGINT); // blocked everywhere, so it only ends the watcher's wait
    watcher_.join();
}

void stop_on_signal::watch(event_loop& loop) {
    const sigset_t signals = termination_signals();
    int number = 0;
    ::sigwait(&signals, &number);
    if (dismissed_.is_set()) return;

    // Set before the stop, so that whoever sees the loop end can already ask signalled().
    signalled_ = true;
    loop.stop();
    if (!dismissed_.wait_for(patience_after_signal)) std::_Exit(exit_failure);
}

} // namespace vantrel::host
