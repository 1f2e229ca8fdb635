#include "host/program/process.h"

#include "host/program/printable.h"

#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <system_error>

namespace vantrel::host {
namespace {

sigset_t termination_signals() {
    sigset_t signals{};
    ::sigemptyset(&signals);
    ::sigaddset(&signals, SIGINT);
    ::sigaddset(&signals, SIGTERM);
    return signals;
}

int open_signal_descriptor() {
    const sigset_t signals = termination_signals();
    const int descriptor = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "cannot watch for signals");
    return descriptor;
}

// Or else the next socket or file would get the number, and be taken for the stream.
void fill_closed_standard_streams() {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (::fcntl(stream, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
}

} // namespace

void print_error(std::string_view message) {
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

stop_on_signal::stop_on_signal(event_loop& loop)
    : signals_(open_signal_descriptor()), watch_(loop, signals_.get(), [this, &loop] {
          signalled_ = true;
          loop.stop();
          return descriptor_watch::next::finish;
      }) {}

} // namespace vantrel::host
