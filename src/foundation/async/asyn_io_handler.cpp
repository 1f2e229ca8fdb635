#include "foundation/async/asyn_io_handler.h"

#include "foundation/async/event_sink.h"
#include "foundation/async/framework_holder.h"

#include <algorithm>

namespace vantrel {

class CAsynIoOperationEvents final : public event_sink<IAsynIoOperationEvents, asyn_io_handler> {
public:
    using event_sink::event_sink;

    HRESULT OnComplete(IAsynIoOperation* operation) noexcept override {
        if (!operation) return E_POINTER;
        return forward([=](asyn_io_handler& handler) { handler.dispatch_completion(*operation); });
    }
};

asyn_io_handler::asyn_io_handler(critical_section* guard) : sink_(make_com<CAsynIoOperationEvents>(*this, guard)) {}

asyn_io_handler::~asyn_io_handler() {
    sink_->detach();
    delete_all_operations();
}

asyn_io_operation* asyn_io_handler::create_operation(std::uint32_t buffer_size) try {
    com_ptr<IAsynIoOperation> host_operation;
    if (failed(framework_holder::require().CreateOperation(sink_.get(), host_operation.put()))) return nullptr;
    auto operation = std::make_unique<asyn_io_operation>(std::move(host_operation));
    return operation->ensure_buffer(buffer_size) ? add_operation(std::move(operation)) : nullptr;
} catch (const std::bad_alloc&) {
    return nullptr;
}

bool asyn_io_handler::delete_operation(asyn_io_operation* operation) {
    return remove_operation(operation) != nullptr;
}

void asyn_io_handler::delete_all_operations() {
    operations_.clear();
}

asyn_io_operation* asyn_io_handler::add_operation(std::unique_ptr<asyn_io_operation> operation) {
    return operations_.emplace_back(std::move(operation)).get();
}

std::unique_ptr<asyn_io_operation> asyn_io_handler::remove_operation(const asyn_io_operation* operation) {
    const auto place = std::ranges::find(operations_, operation, &std::unique_ptr<asyn_io_operation>::get);
    if (place == operations_.end()) return nullptr;
    auto removed = std::move(*place);
    operations_.erase(place);
    return removed;
}

void asyn_io_handler::dispatch_completion(IAsynIoOperation& host_operation) {
    if (asyn_io_operation* operation = asyn_io_operation::wrapper_of(host_operation)) on_complete(*operation);
}

} // namespace vantrel
