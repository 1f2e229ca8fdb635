// What this process has taken of the machine, for the figures that the bench prints beside the goodput.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace vantrel::bench {

/// The processor time of all the threads of this process so far, user and system, in seconds.
inline double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The most memory that this process has had resident so far, in KiB; 0 when the system does not tell. Unlike the
/// peak of getrusage, it leaves out the programs that this one was started through.
inline std::uint64_t peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(line.find_first_of("0123456789")));
    return 0;
}

/// The memory that this process has resident now, in KiB; 0 when the system does not tell.
inline std::uint64_t current_rss_kib() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

} // namespace vantrel::bench
