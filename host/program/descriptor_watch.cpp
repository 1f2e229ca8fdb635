#include "host/program/descriptor_watch.h"

#include "vantrel/com_object.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace vantrel::host {

class descriptor_watch::sink final : public com_object<IAsynMessageEvents> {
public:
    explicit sink(std::function<next()> on_readable) : on_readable_(std::move(on_readable)) {}

    bool finished() const { return finished_; }

    HRESULT OnMessage(std::uint32_t, std::uintptr_t, std::uintptr_t) noexcept override {
        finished_ = on_readable_() == next::finish;
        return S_OK;
    }
    HRESULT OnFreeMessage(std::uint32_t, std::uintptr_t, std::uintptr_t) noexcept override { return S_OK; }

private:
    const std::function<next()> on_readable_;
    std::atomic<bool> finished_ = false;
};

descriptor_watch::descriptor_watch(event_loop& loop, int descriptor, std::function<next()> on_readable)
    : framework_(loop.framework()), sink_(make_com<sink>(std::move(on_readable))), stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (!stop_) throw std::system_error(errno, std::generic_category(), "cannot watch a descriptor");
    if (failed(framework_->RegisterMessageSink(sink_.get()))) throw std::bad_alloc();
    thread_ = std::thread([this, descriptor] { watch(descriptor); });
}

descriptor_watch::~descriptor_watch() {
    framework_->UnregisterMessageSink(sink_.get()); // frees the thread if it waits for its message to be handled
    ::eventfd_write(stop_.get(), 1);
    thread_.join();
}

void descriptor_watch::watch(int descriptor) const {
    std::array watched{pollfd{descriptor, POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
    const auto& [subject, stop] = watched;
    while (!sink_->finished()) {
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        if (stop.revents != 0 || failed(framework_->SendMessage(sink_.get(), 0, 0, 0))) return;
    }
}

} // namespace vantrel::host
