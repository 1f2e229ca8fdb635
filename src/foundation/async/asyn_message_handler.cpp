#include "foundation/async/asyn_message_handler.h"

#include "foundation/async/event_sink.h"
#include "foundation/async/framework_holder.h"

namespace vantrel {

class CAsynMessageEvents final : public event_sink<IAsynMessageEvents, asyn_message_handler> {
public:
    using event_sink::event_sink;

    HRESULT OnMessage(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) noexcept override {
        return forward([=](asyn_message_handler& handler) { handler.on_message(id, param1, param2); });
    }

    HRESULT OnFreeMessage(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) noexcept override {
        return forward([=](asyn_message_handler& handler) { handler.free_message(id, param1, param2); });
    }
};

asyn_message_handler::asyn_message_handler(critical_section* guard)
    : framework_(&framework_holder::require()), sink_(make_com<CAsynMessageEvents>(*this, guard)) {
    framework_->RegisterMessageSink(sink_.get());
}

asyn_message_handler::~asyn_message_handler() {
    sink_->detach();
    framework_->UnregisterMessageSink(sink_.get());
}

bool asyn_message_handler::post_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) {
    return succeeded(framework_->PostMessage(sink_.get(), id, param1, param2));
}

HRESULT asyn_message_handler::send_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) {
    // Copies, since the message may destroy this handler before the call returns.
    const auto framework = framework_;
    const auto sink = sink_;
    return framework->SendMessage(sink.get(), id, param1, param2);
}

void asyn_message_handler::detach_messages() {
    sink_->detach();
}

void asyn_message_handler::cancel_messages() {
    framework_->CancelMessages(sink_.get());
}

} // namespace vantrel
