#include "host/framework/event_loop.h"

#include "host/framework/asyn_framework.h"

namespace vantrel::host {
namespace {

using posted_function = std::function<void()>;

/// Receives messages whose first parameter owns a function.
class function_sink final : public com_object<IAsynMessageEvents> {
public:
    HRESULT OnMessage(std::uint32_t, std::uintptr_t function, std::uintptr_t) noexcept override {
        (*take(function))();
        return S_OK;
    }

    HRESULT OnFreeMessage(std::uint32_t, std::uintptr_t function, std::uintptr_t) noexcept override {
        take(function);
        return S_OK;
    }

private:
    static std::unique_ptr<posted_function> take(std::uintptr_t parameter) {
        return std::unique_ptr<posted_function>(reinterpret_cast<posted_function*>(parameter));
    }
};

} // namespace

event_loop::event_loop(time_source clock)
    : scheduler_(std::make_shared<scheduler>(std::move(clock))),
      framework_(make_com<asyn_framework>(scheduler_)),
      function_sink_(make_com<function_sink>()) {
    if (failed(framework_->RegisterMessageSink(function_sink_.get()))) throw std::bad_alloc();
}

event_loop::~event_loop() {
    framework_->shut_down();
}

com_ptr<IAsynFramework> event_loop::framework() const {
    return framework_;
}

void event_loop::run() {
    auto lock = scheduler_->lock();
    while (!std::exchange(stop_requested_, false)) scheduler_->turn(lock, duration::max());
}

bool event_loop::poll(duration patience) {
    auto lock = scheduler_->lock();
    return scheduler_->turn(lock, patience);
}

std::optional<event_loop::duration> event_loop::time_to_next_timer() const {
    const auto lock = scheduler_->lock();
    return scheduler_->time_to_next_deadline();
}

void event_loop::stop() {
    const auto lock = scheduler_->lock();
    stop_requested_ = true;
    scheduler_->wake();
}

void event_loop::post(std::function<void()> function) {
    const auto parameter = reinterpret_cast<std::uintptr_t>(new posted_function(std::move(function)));
    if (failed(framework_->PostMessage(function_sink_.get(), 0, parameter, 0)))
        function_sink_->OnFreeMessage(0, parameter, 0);
}

} // namespace vantrel::host
