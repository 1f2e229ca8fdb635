#pragma once

#include "bench/stream_sender.h"

#include <functional>
#include <string>
#include <vector>

namespace vantrel::bench {

/// Opens `count` connections to a `vantrel-bench listen` and leaves each with a receive that nothing answers: the idle
/// connections whose cost `vantrel-bench hold` measures. A few connect at a time. Calls `settled` once all have
/// connected, or once one has failed. Used on the framework's thread.
class idle_holder final : public com_object<IAsynIoOperationEvents> {
public:
    idle_holder(host::plugin_host& host, send_order order, std::size_t count, std::function<void()> settled);

    /// Throws std::runtime_error when the plug-in gives no connection.
    void start();
    /// Closes every connection and lets go of it, as the owner must before the plug-in is unloaded.
    void end();

    std::size_t connected() const { return connected_; }
    /// Why the connections did not all come up, or ended; empty while all is well.
    const std::string& failure() const { return failure_; }

private:
    struct held {
        com_ptr<IP2pConnection> connection;
        com_ptr<IAsynIoOperation> operation; // connects, then waits for data
        bool connected = false;
    };

    HRESULT OnComplete(IAsynIoOperation* operation) noexcept override;

    void open_next();
    void fail(std::string reason);
    void settle();

    host::plugin_host& host_;
    const com_ptr<IAsynFramework> framework_;
    const send_order order_;
    const std::size_t count_;
    const std::function<void()> settled_callback_;
    std::vector<held> connections_;
    std::size_t connected_ = 0;
    bool settled_ = false;
    std::string failure_;
};

/// Runs the host's loop for `duration`, or until it is stopped, as by a signal.
void run_loop_for(host::plugin_host& host, std::chrono::milliseconds duration);

} // namespace vantrel::bench
