#include "platform/process.h"

#include "platform/last_error.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vantrel::platform {
namespace {

/// Standard input, output and error are descriptors 0 to 2.
constexpr int standard_descriptors = 3;
/// What a shell reports when a program could not be run.
constexpr int not_run_status = 127;

// Between fork and exec only calls that are safe in a signal handler are made: another thread of this process may
// have held a lock of the allocator when the process was copied.
[[noreturn]] void become(const char* file, char* const* argv) {
    const int nothing = ::open("/dev/null", O_RDWR);
    if (nothing >= 0)
        for (int standard = 0; standard < standard_descriptors; ++standard) ::dup2(nothing, standard);
    ::close_range(standard_descriptors, ~0U, 0);
    ::execv(file, argv);
    ::_exit(not_run_status);
}

} // namespace

// The program is the grandchild of this process: its parent ends at once and is reaped here, so that the system,
// not this process, collects the program's end.
bool start_program(std::string_view path, std::span<const std::string> arguments) {
    std::string file(path);
    if (::access(file.c_str(), X_OK) != 0) {
        set_last_error_code(static_cast<std::uint32_t>(errno));
        return false;
    }
    std::vector<std::string> words{file};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t parent = ::fork();
    if (parent < 0) {
        set_last_error_code(static_cast<std::uint32_t>(errno));
        return false;
    }
    if (parent == 0) {
        const pid_t program = ::fork();
        if (program == 0) become(file.c_str(), argv.data());
        ::_exit(program < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(parent, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        set_last_error_code(EAGAIN);
        return false;
    }
    return true;
}

} // namespace vantrel::platform
