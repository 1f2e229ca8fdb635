#pragma once

#include "host/program/plugin_host.h"
#include "vantrel/com_object.h"
#include "vantrel/connection.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vantrel::bench {

struct send_order {
    std::string record;
    std::uint32_t app_id = 0;
    std::uint32_t connect_option = 0;
    std::chrono::seconds duration{};
};

/// Streams to a `vantrel-bench listen` through the plug-in until the receiver's count comes, or the stream fails, and
/// then calls `finished` once. Used on the framework's thread.
class stream_sender final : public com_object<IAsynIoOperationEvents, IAsynTimerEvents> {
public:
    stream_sender(host::plugin_host& host, send_order order, std::function<void()> finished);

    /// Throws std::runtime_error when the plug-in gives no connection.
    void start();
    /// Closes the connection and lets go of it, as the owner must before the plug-in is unloaded.
    void end();

    /// What the receiver counted, in MB/s; nothing after a failure.
    std::optional<double> goodput() const { return goodput_; }
    /// The bytes that the receiver counted; 0 before its count came.
    std::uint64_t counted_bytes() const { return counted_bytes_; }
    /// From the call of Connect to the first byte that the receiver sent back; nothing before it came.
    std::optional<std::chrono::microseconds> first_byte() const { return first_byte_; }
    const std::string& failure() const { return failure_; }

private:
    static constexpr std::uint32_t no_count_timer = 1;

    HRESULT OnComplete(IAsynIoOperation* operation) noexcept override;
    HRESULT OnTimer(std::uint32_t timer_id) noexcept override;

    void on_connected(std::uint32_t error);
    void send_more();
    void on_sent(std::uint32_t error, std::uint32_t bytes);
    void receive_count();
    void on_count_piece(std::uint32_t error, std::uint32_t bytes);

    void succeed(std::uint64_t bytes, double goodput);
    void fail(std::string reason);
    void finish();

    host::plugin_host& host_;
    const com_ptr<IAsynFramework> framework_;
    const send_order order_;
    const std::function<void()> finished_callback_;
    com_ptr<IP2pConnection> connection_;
    com_ptr<IAsynIoOperation> sending_;  // connects first
    com_ptr<IAsynIoOperation> counting_; // the acknowledgement, then the count

    std::chrono::steady_clock::time_point connect_called_;
    std::optional<std::chrono::microseconds> first_byte_;

    bool connected_ = false;
    bool finished_ = false;
    std::uint32_t written_of_write_ = 0;
    std::uint32_t count_received_ = 0;
    std::uint64_t counted_bytes_ = 0;
    std::optional<double> goodput_;
    std::string failure_;
};

} // namespace vantrel::bench
