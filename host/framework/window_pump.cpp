#include "host/framework/window_pump.h"

#include <algorithm>
#include <cerrno>

namespace vantrel::host {

window_pump::window_pump(std::shared_ptr<scheduler> owner, operation_table& operations,
                         std::shared_ptr<wrapped_connection> connection, direction way)
    : scheduler_(std::move(owner)),
      connection_(std::move(connection)),
      direction_(way),
      piece_(operations.create(*this)) {}

void window_pump::add(operation& pending) {
    if (!connection_->socket) return pending.finish({ENOTCONN});
    waiting_.push_back(pending);
    if (!piece_pending_) scheduler_->enqueue(*this);
}

void window_pump::abort() {
    scheduler_->withdraw(*this);
    piece_pending_ = false;
    if (!served_.empty()) served_.front().finish({ECANCELED, moved_});
    while (!waiting_.empty()) waiting_.front().finish({ECANCELED});
}

void window_pump::cancel_piece() {
    if (piece_) piece_->Cancel();
}

void window_pump::run(scheduler_lock& lock) {
    if (waiting_.empty()) return;
    operation& next = waiting_.front();
    next.unlink();
    served_.push_back(next);

    auto window = next.window();
    if (!window) return complete(EINVAL, lock);
    window_ = std::move(*window);
    moved_ = std::min(unclaimed_.size(), window_.bytes.size());
    std::copy_n(unclaimed_.begin(), moved_, window_.bytes.begin());
    unclaimed_.erase(unclaimed_.begin(), unclaimed_.begin() + static_cast<std::ptrdiff_t>(moved_));
    proceed(lock);
}

void window_pump::proceed(scheduler_lock& lock) {
    const bool enough = moved_ == window_.bytes.size() || (moved_ > 0 && !served_.front().wants_whole_window);
    if (enough) return complete(0, lock);

    piece_->borrow({window_.buffer, window_.bytes.subspan(moved_)});
    piece_pending_ = true;
    const com_ptr self(this); // the call may close and release the wrapper
    com_ptr connection = connection_->socket;
    lock.unlock();
    const HRESULT answer =
        direction_ == direction::receive ? connection->Recv(piece_.get()) : connection->Send(piece_.get());
    connection.reset();
    if (succeeded(answer)) return;

    piece_->SetResult(error_from_hresult(answer), 0);
    operation::complete(piece_.get(), *scheduler_);
}

HRESULT window_pump::OnComplete(IAsynIoOperation* piece) noexcept {
    std::uint32_t error = 0, bytes = 0;
    piece->GetResult(&error, &bytes);
    auto lock = scheduler_->lock();
    if (std::exchange(piece_pending_, false)) on_piece_done({static_cast<int>(error), error == 0 ? bytes : 0}, lock);
    return S_OK;
}

void window_pump::on_piece_done(outcome piece, scheduler_lock& lock) {
    const bool receiving = direction_ == direction::receive;
    moved_ = std::min(moved_ + piece.bytes, window_.bytes.size());
    if (served_.empty()) {
        // Nothing else is unclaimed, or the connection would not have been asked.
        if (receiving) unclaimed_.assign(window_.bytes.data(), window_.bytes.data() + moved_);
        return end_transfer();
    }
    if (piece.error != 0) return complete(piece.error, lock);
    if (piece.bytes == 0) return complete(receiving ? 0 : EPIPE, lock);
    proceed(lock);
}

void window_pump::complete(int error, scheduler_lock& lock) {
    const outcome result{error, moved_};
    end_transfer();
    served_.front().deliver(result, lock);
}

void window_pump::end_transfer() {
    window_ = {};
    moved_ = 0;
    if (!waiting_.empty()) scheduler_->enqueue(*this);
}

} // namespace vantrel::host
