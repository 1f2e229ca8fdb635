#pragma once

#include "foundation/async/asyn_message_handler.h"
#include "transfer/connection/p2p_connection.h"

#include <functional>

namespace vantrel {

/// Brings connections to the framework's thread, each with a number. Those still on their way when it goes are closed.
class connection_inbox final : private asyn_message_handler {
public:
    using receiver = std::function<void(std::unique_ptr<p2p_connection>, std::uint32_t number)>;

    explicit connection_inbox(receiver on_arrival) : on_arrival_(std::move(on_arrival)) {}
    ~connection_inbox() override { cancel_messages(); }

    /// From any thread. On the framework's own, the receiver is called at once.
    void deliver(std::unique_ptr<p2p_connection> connection, std::uint32_t number = 0);

private:
    void on_message(std::uint32_t id, std::uintptr_t connection, std::uintptr_t number) override;
    void free_message(std::uint32_t id, std::uintptr_t connection, std::uintptr_t number) override;

    receiver on_arrival_;
};

} // namespace vantrel
