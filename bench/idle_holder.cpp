#include "bench/idle_holder.h"

#include "bench/operations.h"
#include "host/program/explain_error.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vantrel::bench {
namespace {

/// Connections whose handshakes run at once.
constexpr std::size_t connecting_at_once = 16;
/// An idle application waits for a little data at a time.
constexpr std::uint32_t receive_size = 16;

std::string explain_refusal(HRESULT result) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%08X", static_cast<unsigned>(result));
    return text.data();
}

class loop_timer final : public com_object<IAsynTimerEvents> {
public:
    explicit loop_timer(host::plugin_host& host) : host_(host) {}

    HRESULT OnTimer(std::uint32_t) noexcept override {
        host_.loop().stop();
        return S_OK;
    }

private:
    host::plugin_host& host_;
};

} // namespace

idle_holder::idle_holder(host::plugin_host& host, send_order order, std::size_t count, std::function<void()> settled)
    : host_(host),
      framework_(host.loop().framework()),
      order_(std::move(order)),
      count_(count),
      settled_callback_(std::move(settled)) {
    connections_.reserve(count);
}

void idle_holder::start() {
    while (!settled_ && connections_.size() < std::min(count_, connecting_at_once)) open_next();
    if (count_ == 0) settle();
}

void idle_holder::end() {
    framework_->CancelOperations(this);
    for (held& each : connections_)
        if (each.connection) std::exchange(each.connection, nullptr)->Close();
    connections_.clear();
}

void idle_holder::open_next() {
    const std::string& record = order_.record;
    held& next = connections_.emplace_back();
    const HRESULT made = host_.layer().Connect(static_cast<std::uint32_t>(record.size()), record.data(), order_.app_id,
                                               order_.connect_option, next.connection.put());
    if (failed(made)) throw std::runtime_error("the plug-in made no connection: " + explain_refusal(made));
    next.operation = make_operation(*framework_, *this, receive_size);
    if (const HRESULT result = next.connection->Connect(next.operation.get(), 0, nullptr, 0, 0); failed(result))
        fail("a connection refused to connect: " + explain_refusal(result));
}

HRESULT idle_holder::OnComplete(IAsynIoOperation* operation) noexcept try {
    const auto found =
        std::ranges::find_if(connections_, [&](const held& each) { return each.operation.get() == operation; });
    if (found == connections_.end()) return S_OK;
    const io_outcome outcome = outcome_of(*operation);
    if (found->connected) {
        fail(outcome.ok() ? "the listener sent data on an idle connection"
                          : "an idle connection ended: " + host::explain_error(outcome.error));
        return S_OK;
    }
    if (!outcome.ok()) {
        fail("connection " + std::to_string(connected_ + 1) +
             " did not connect: " + host::explain_error(outcome.error));
        return S_OK;
    }
    found->connected = true;
    ++connected_;
    operation->SetDataRange(0, receive_size);
    if (failed(found->connection->Recv(operation))) fail("a connection refused a receive");
    if (connections_.size() < count_)
        open_next();
    else if (connected_ == count_)
        settle();
    return S_OK;
} catch (const std::exception& error) {
    fail(error.what());
    return S_OK;
}

void idle_holder::fail(std::string reason) {
    if (failure_.empty()) failure_ = std::move(reason);
    settle();
}

void idle_holder::settle() {
    if (!std::exchange(settled_, true)) settled_callback_();
}

void run_loop_for(host::plugin_host& host, std::chrono::milliseconds duration) {
    const auto timer = make_com<loop_timer>(host);
    const com_ptr<IAsynFramework> framework = host.loop().framework();
    framework->SetTimer(timer.get(), 1, static_cast<std::uint32_t>(duration.count()), false);
    host.loop().run();
    framework->KillAllTimers(timer.get());
}

} // namespace vantrel::bench
