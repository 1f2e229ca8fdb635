#pragma once

#include "host/framework/operation.h"

#include <vector>

namespace vantrel::host {

/// A wrapper's one reference to its connection, under the scheduler's lock. The framework lists them, so that its
/// end can take them away.
struct wrapped_connection : list_node {
    com_ptr<IAsynTcpSocket> take() {
        unlink();
        return std::move(socket);
    }

    com_ptr<IAsynTcpSocket> socket;
};

/// One direction of a wrapped connection. It serves its operations in order, each by as many calls of the connection
/// as it takes. These go through an operation of its own, the piece, which borrows the rest of the window.
class window_pump final : public com_object<IAsynIoOperationEvents>, public task {
public:
    enum class direction { receive, send };

    /// The pump and its piece hold each other until `cancel_piece`.
    window_pump(std::shared_ptr<scheduler> owner, operation_table& operations,
                std::shared_ptr<wrapped_connection> connection, direction way);

    /// The caller holds the lock for these two.
    void add(operation& pending);
    void abort();

    void cancel_piece();

private:
    void run(scheduler_lock& lock) override;
    HRESULT OnComplete(IAsynIoOperation* piece) noexcept override;

    void on_piece_done(outcome piece, scheduler_lock& lock);
    void proceed(scheduler_lock& lock);
    void complete(int error, scheduler_lock& lock);
    void end_transfer();

    const std::shared_ptr<scheduler> scheduler_;
    const std::shared_ptr<wrapped_connection> connection_;
    const direction direction_;
    const com_ptr<operation> piece_;
    bool piece_pending_ = false;

    intrusive_list<operation> waiting_;
    /// The operation whose window is being moved. It has left when it was cancelled meanwhile.
    intrusive_list<operation> served_;
    buffer_window window_;
    std::size_t moved_ = 0;
    /// What arrived for receives that were cancelled; the next ones get it.
    std::vector<std::uint8_t> unclaimed_;
};

} // namespace vantrel::host
