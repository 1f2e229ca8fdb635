#pragma once

#include "host/framework/event_loop.h"
#include "platform/file_descriptor.h"

#include <thread>

namespace vantrel::host {

/// Calls a function on the framework's thread whenever a descriptor can be read without waiting. A thread of its own
/// does the watching, so the descriptor may be a regular file, and a terminal or a pipe stays in blocking mode for the
/// processes that share it.
class descriptor_watch {
public:
    enum class next { go_on, finish };

    /// The function must neither throw nor destroy the watch.
    descriptor_watch(event_loop& loop, int descriptor, std::function<next()> on_readable);
    descriptor_watch(const descriptor_watch&) = delete;
    descriptor_watch& operator=(const descriptor_watch&) = delete;
    ~descriptor_watch();

private:
    class sink;

    void watch(int descriptor) const;

    const com_ptr<IAsynFramework> framework_;
    const com_ptr<sink> sink_;
    const platform::file_descriptor stop_;
    std::thread thread_;
};

} // namespace vantrel::host
