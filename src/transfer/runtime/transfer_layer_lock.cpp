#include "transfer/runtime/transfer_layer_lock.h"

#include "transfer/runtime/udp_socket.h"

#include <vector>

namespace vantrel {
namespace {

// Touched only by the thread that holds the lock.
std::vector<std::function<void()>>& deferred_actions() {
    static std::vector<std::function<void()>> actions;
    return actions;
}

void run_deferred_actions() {
    auto& actions = deferred_actions();
    // An action may defer more; they run in this same pass.
    while (!actions.empty()) {
        std::vector<std::function<void()>> now;
        now.swap(actions);
        for (auto& action : now) action();
    }
}

critical_section& make_lock() {
    static critical_section lock;
    lock.set_final_leave_action(run_deferred_actions);
    // The datagrams posted under the lock leave once it is free, so that no thread waits for the lock while another
    // one sends.
    send_posted_datagrams_on_release(lock);
    return lock;
}

} // namespace

critical_section& transfer_layer_lock() {
    static critical_section& lock = make_lock();
    return lock;
}

void defer_while_locked(std::function<void()> action) {
    critical_section& lock = transfer_layer_lock();
    if (!lock.held_by_this_thread()) return action();
    deferred_actions().push_back(std::move(action));
}

} // namespace vantrel
