#pragma once

#include "host/framework/scheduler.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vantrel::host {

/// An error number, or 0 and at least one address.
struct name_answer {
    int error = 0;
    std::vector<std::uint32_t> addresses{};
};

/// Looks names up on a few threads of its own. They end when idle, and nobody waits for them: a look-up cannot be
/// interrupted.
class name_service : public std::enable_shared_from_this<name_service> {
public:
    /// Runs with the scheduler's lock held, on any thread and perhaps inside `look_up`.
    using answer_handler = std::function<void(name_answer)>;

    explicit name_service(std::shared_ptr<scheduler> owner) : scheduler_(std::move(owner)) {}

    /// The caller holds the scheduler's lock. Dotted addresses and impossible names are answered at once.
    void look_up(std::string name, answer_handler on_answer);

private:
    struct question {
        std::string name;
        answer_handler on_answer;
    };

    void add_worker();
    /// False when no question was left, which is the worker's end.
    bool answer_next();

    const std::shared_ptr<scheduler> scheduler_;
    std::deque<question> questions_;
    int workers_ = 0;
};

} // namespace vantrel::host
