#pragma once

#include "host/framework/scheduler.h"
#include "vantrel/com_object.h"
#include "vantrel/devices.h"

#include <set>
#include <span>

namespace vantrel::host {

class operation_table;

/// What came of an operation: 0 or an error number, and the bytes moved.
struct outcome {
    int error = 0;
    std::size_t bytes = 0;
};

/// A checked window of an operation's buffer, which it keeps alive.
struct buffer_window {
    std::shared_ptr<std::uint8_t> buffer;
    std::span<std::uint8_t> bytes;
};

/// An operation is pending from `begin` until its sink is called, and holds a reference to itself meanwhile. Its
/// place in a list is first in its device's queue and then in the scheduler's, so `Cancel` just takes it out.
class operation final : public com_object<IAsynIoOperation>, public task {
public:
    HRESULT SetContext(std::uintptr_t context) noexcept override;
    HRESULT GetContext(std::uintptr_t* context) noexcept override;
    HRESULT SetResult(std::uint32_t error, std::uint32_t bytes) noexcept override;
    HRESULT GetResult(std::uint32_t* error, std::uint32_t* bytes) noexcept override;
    HRESULT SetResultObject(IUnknown* object) noexcept override;
    HRESULT GetResultObject(IUnknown** object) noexcept override;
    HRESULT AllocBuffer(std::uint32_t size) noexcept override;
    HRESULT GetBuffer(std::uint8_t** data, std::uint32_t* capacity) noexcept override;
    HRESULT FreeBuffer() noexcept override;
    HRESULT SetDataRange(std::uint32_t offset, std::uint32_t length) noexcept override;
    HRESULT GetDataRange(std::uint32_t* offset, std::uint32_t* length) noexcept override;
    HRESULT SetFilePosition(std::uint64_t position) noexcept override;
    HRESULT SetAddress(std::uint32_t ip, std::uint16_t port) noexcept override;
    HRESULT Cancel() noexcept override;

    /// The frame of every call that takes an operation: makes it pending and hands it to `start` under the lock. Fails
    /// for one that is null, foreign, pending or cancelled.
    static HRESULT begin(IAsynIoOperation* offered, scheduler& owner, auto start) {
        operation* self = own(offered, owner);
        if (!self) return E_INVALIDARG;
        const auto lock = owner.lock();
        if (!self->idle()) return E_UNEXPECTED;
        self->pending_ = com_ptr(self);
        start(*self);
        return S_OK;
    }

    /// As `begin`, for a call that yields a result object: the one that the operation holds goes first.
    static HRESULT begin_for_object(IAsynIoOperation* offered, scheduler& owner, auto start) {
        if (operation* self = own(offered, owner)) self->SetResultObject(nullptr);
        return begin(offered, owner, start);
    }

    /// Queues the completion with the result that the operation holds. Fails as `begin` does.
    static HRESULT complete(IAsynIoOperation* offered, scheduler& owner);

    // For devices, which hold the lock.

    bool cancelled() const { return !sink_; }
    /// Nothing when the data range lies outside the buffer.
    std::optional<buffer_window> window() const;
    /// Makes `window` the whole buffer and the data range.
    void borrow(const buffer_window& window);
    std::uint64_t file_position() const { return file_position_; }
    std::uint32_t ip() const { return ip_; }
    std::uint16_t port() const { return port_; }

    /// Only after `begin_for_object`.
    void attach(com_ptr<IUnknown> object) { object_ = std::move(object); }
    /// Queues the completion, unless the operation has been cancelled.
    void finish(outcome result);
    /// Calls the sink at once, so that no `Cancel` can come between. Only at the end of a task.
    void deliver(outcome result, scheduler_lock& lock);

    /// How a wrapped connection was asked to serve the operation.
    bool wants_whole_window = false;

private:
    friend class operation_table;

    operation(std::shared_ptr<scheduler> owner, operation_table& table, IAsynIoOperationEvents& sink);
    ~operation() override;

    static operation* own(IAsynIoOperation* offered, const scheduler& owner);
    bool idle() const { return !pending_ && !cancelled(); }
    void store(outcome result);
    void replace_buffer(std::shared_ptr<std::uint8_t> buffer, std::uint32_t capacity);
    void run(scheduler_lock& lock) override;
    /// Gives up the lock, to release what the operation held.
    void cancel(scheduler_lock& lock);

    const std::shared_ptr<scheduler> scheduler_;
    operation_table& table_; // cancels all of its operations before it goes

    com_ptr<operation> pending_;
    com_ptr<IAsynIoOperationEvents> sink_;
    com_ptr<IUnknown> object_;

    std::shared_ptr<std::uint8_t> buffer_;
    std::uint32_t capacity_ = 0, offset_ = 0, length_ = 0;
    std::uint32_t error_ = 0, bytes_ = 0;
    std::uintptr_t context_ = 0;
    std::uint64_t file_position_ = 0;
    std::uint32_t ip_ = 0;
    std::uint16_t port_ = 0;
};

/// The operations that still hold their sink, in the order of their sinks. Any thread may call it.
class operation_table {
public:
    explicit operation_table(std::shared_ptr<scheduler> owner) : scheduler_(std::move(owner)) {}

    /// Empty once the scheduler is closed.
    com_ptr<operation> create(IAsynIoOperationEvents& sink);
    void cancel_all(IAsynIoOperationEvents* sink);
    void clear();

private:
    friend class operation;

    const std::shared_ptr<scheduler> scheduler_;
    std::set<std::pair<IAsynIoOperationEvents*, operation*>> operations_;
};

} // namespace vantrel::host
