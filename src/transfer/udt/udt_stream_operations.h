// The host's operations that a reliable-UDP device has yet to complete, shared by every device over a stream engine.
#pragma once

#include "foundation/async/asyn_io_operation.h"

#include <cstdint>

namespace vantrel {

/// The engine's side of a reliable-UDP device.
class udt_byte_stream {
public:
    /// The bytes copied, or -1 when no delivered byte waits.
    virtual std::int32_t read(mutable_bytes into) = 0;
    /// The bytes taken, or -1 when none can be taken now.
    virtual std::int32_t write(const_bytes from) = 0;

protected:
    ~udt_byte_stream() = default;
};

/// Completes the connect, the read and the write of a device over a stream engine, at once where it can and
/// otherwise when the engine says it can. Every call comes with the transfer-layer lock held: the device takes it
/// for the host's calls, and the engine's events arrive with it. Completions are posted, so none is delivered inside
/// the call that causes it.
///
/// A read or write takes only the operation's window, and one whose window is empty (or outside its buffer)
/// completes at once. Once the connection has failed, every operation completes with that code, except that bytes
/// which arrived before the failure are still read first.
class udt_stream_operations {
public:
    /// Whether the bytes moved count as the host's in the transfer counters: they do over the full engine, and not
    /// over the simplified one, which carries the component's own exchanges with server SNs and brokers as well.
    enum class user_counting : std::uint8_t { counted, uncounted };

    explicit udt_stream_operations(user_counting counting = user_counting::counted) : counting_(counting) {}

    /// The engine to read and write, once there is one; null when there is none any more.
    void set_stream(udt_byte_stream* stream) { stream_ = stream; }

    /// Keeps the operation until `on_connect`, or completes it at once when the connection has failed already.
    void connect(asyn_io_operation& operation);
    void recv(asyn_io_operation& operation);
    void send(asyn_io_operation& operation);

    /// The connect completes with `result`. On success the waiting read and write are tried again; a failure fails
    /// them.
    void on_connect(std::uint32_t result);
    void on_readable();
    void on_writable();
    /// The first code stays. The waiting operations complete: the connect and the write with the code, the read with
    /// waiting bytes if there are any, else with the code.
    void fail(std::uint32_t code);

    /// The code of the failure, 0 while there is none.
    std::uint32_t error() const { return error_; }
    bool has_pending_connect() const { return static_cast<bool>(connect_); }

private:
    void issue_read(io_request request);
    void issue_write(io_request request);

    void count(bool received, std::int32_t moved) const;

    udt_byte_stream* stream_ = nullptr;
    user_counting counting_;
    io_request connect_, read_, write_;
    std::uint32_t error_ = 0;
};

} // namespace vantrel
