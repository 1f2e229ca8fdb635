#include "host/framework/operation.h"

#include "host/framework/errors.h"

namespace vantrel::host {

operation::operation(std::shared_ptr<scheduler> owner, operation_table& table, IAsynIoOperationEvents& sink)
    : scheduler_(std::move(owner)), table_(table), sink_(&sink) {}

operation::~operation() {
    Cancel();
}

HRESULT operation::SetContext(std::uintptr_t context) noexcept {
    context_ = context;
    return S_OK;
}

HRESULT operation::GetContext(std::uintptr_t* context) noexcept {
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
}

HRESULT operation::SetResult(std::uint32_t error, std::uint32_t bytes) noexcept {
    error_ = error;
    bytes_ = bytes;
    return S_OK;
}

HRESULT operation::GetResult(std::uint32_t* error, std::uint32_t* bytes) noexcept {
    if (!error || !bytes) return E_POINTER;
    *error = error_;
    *bytes = bytes_;
    return S_OK;
}

HRESULT operation::SetResultObject(IUnknown* object) noexcept {
    com_ptr other(object);
    const auto lock = scheduler_->lock();
    if (!idle()) return E_UNEXPECTED;
    std::swap(object_, other);
    return S_OK;
}

HRESULT operation::GetResultObject(IUnknown** object) noexcept {
    if (!object) return E_POINTER;
    const auto lock = scheduler_->lock();
    *object = com_ptr(object_).detach();
    return *object ? S_OK : E_FAIL;
}

HRESULT operation::AllocBuffer(std::uint32_t size) noexcept {
    return guarded([&] {
        // NOLINTNEXTLINE(modernize-avoid-c-arrays): the one way to get a shared block that is not filled first
        const auto block = std::make_shared_for_overwrite<std::uint8_t[]>(size);
        replace_buffer({block, block.get()}, size);
        return S_OK;
    });
}

HRESULT operation::GetBuffer(std::uint8_t** data, std::uint32_t* capacity) noexcept {
    if (data) *data = buffer_.get();
    if (capacity) *capacity = capacity_;
    return S_OK;
}

HRESULT operation::FreeBuffer() noexcept {
    replace_buffer(nullptr, 0);
    return S_OK;
}

HRESULT operation::SetDataRange(std::uint32_t offset, std::uint32_t length) noexcept {
    offset_ = offset;
    length_ = length;
    return S_OK;
}

HRESULT operation::GetDataRange(std::uint32_t* offset, std::uint32_t* length) noexcept {
    if (!offset || !length) return E_POINTER;
    *offset = offset_;
    *length = length_;
    return S_OK;
}

HRESULT operation::SetFilePosition(std::uint64_t position) noexcept {
    file_position_ = position;
    return S_OK;
}

HRESULT operation::SetAddress(std::uint32_t ip, std::uint16_t port) noexcept {
    ip_ = ip;
    port_ = port;
    return S_OK;
}

HRESULT operation::Cancel() noexcept {
    auto lock = scheduler_->lock();
    if (!cancelled()) cancel(lock);
    return S_OK;
}

operation* operation::own(IAsynIoOperation* offered, const scheduler& owner) {
    auto* self = dynamic_cast<operation*>(offered);
    return self && self->scheduler_.get() == &owner ? self : nullptr;
}

HRESULT operation::complete(IAsynIoOperation* offered, scheduler& owner) {
    return begin(offered, owner, [&](operation& done) { owner.enqueue(done); });
}

std::optional<buffer_window> operation::window() const {
    if (offset_ > capacity_ || length_ > capacity_ - offset_) return std::nullopt;
    return buffer_window{buffer_, {buffer_.get() + offset_, length_}};
}

void operation::borrow(const buffer_window& window) {
    buffer_ = {window.buffer, window.bytes.data()};
    offset_ = 0;
    capacity_ = length_ = static_cast<std::uint32_t>(window.bytes.size());
}

void operation::finish(outcome result) {
    if (cancelled()) return;
    store(result);
    scheduler_->enqueue(*this);
}

void operation::deliver(outcome result, scheduler_lock& lock) {
    store(result);
    run(lock);
}

void operation::store(outcome result) {
    unlink();
    SetResult(static_cast<std::uint32_t>(result.error), static_cast<std::uint32_t>(result.bytes));
}

void operation::replace_buffer(std::shared_ptr<std::uint8_t> buffer, std::uint32_t capacity) {
    const auto lock = scheduler_->lock();
    buffer_.swap(buffer);
    capacity_ = capacity;
}

void operation::run(scheduler_lock& lock) {
    const com_ptr self = std::move(pending_);
    const com_ptr sink = sink_;
    lock.unlock();
    sink->OnComplete(this);
}

void operation::cancel(scheduler_lock& lock) {
    unlink();
    table_.operations_.erase({sink_.get(), this});
    const com_ptr self = std::move(pending_);
    const com_ptr sink = std::move(sink_);
    const com_ptr object = std::move(object_);
    lock.unlock();
}

com_ptr<operation> operation_table::create(IAsynIoOperationEvents& sink) {
    com_ptr<operation> made; // outlives the lock, which its destructor takes
    const auto lock = scheduler_->lock();
    if (scheduler_->closed()) return nullptr;
    made = com_ptr<operation>::adopt(new operation(scheduler_, *this, sink));
    operations_.emplace(&sink, made.get());
    return made;
}

void operation_table::cancel_all(IAsynIoOperationEvents* sink) {
    for (auto lock = scheduler_->lock();; lock.lock()) {
        const auto first = operations_.lower_bound({sink, nullptr});
        if (first == operations_.end() || first->first != sink) return;
        first->second->cancel(lock);
    }
}

void operation_table::clear() {
    for (auto lock = scheduler_->lock(); !operations_.empty(); lock.lock()) operations_.begin()->second->cancel(lock);
}

} // namespace vantrel::host
