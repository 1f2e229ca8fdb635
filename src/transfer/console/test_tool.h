#pragma once

#include "foundation/async/io_request.h"
#include "foundation/com/unknown.h"
#include "vantrel/connection.h"
#include "vantrel/debug_console.h"

#include <string>
#include <system_error>

namespace vantrel {

class TestObjectManager;

/// One side of a test transfer: a file, a connection, and a chain of steps over them, each an operation of the host
/// whose context names the step. A tool ends exactly once, and its manager then lets go of it.
class test_tool : public CUnknownSingleThread<IAsynIoOperationEvents> {
public:
    std::uint32_t id() const { return id_; }

    /// The caller holds a reference.
    void start() noexcept;
    void abort(result_code reason) noexcept;

    HRESULT OnComplete(IAsynIoOperation* operation) noexcept final;

protected:
    static constexpr auto protocol_error = static_cast<std::uint32_t>(std::errc::bad_message);
    static constexpr auto no_data_error = static_cast<std::uint32_t>(std::errc::no_message_available);

    explicit test_tool(TestObjectManager& manager);

    virtual void on_start() = 0;
    virtual void on_step_done(std::uintptr_t context, io_result result) = 0;

    /// Makes `device_` the host's device over the connection, which moves whole windows.
    HRESULT wrap(IAsynTcpSocket& connection, IAsynReceiveLimiter* limiter);
    HRESULT open_file(std::string_view path, file_access access, file_creation creation);
    io_request create_request(std::uint32_t buffer_size);

    /// Calls `method` of a device or file for the first `length` bytes of the buffer. A call that fails becomes a
    /// failed completion, so that each step has one place for its errors.
    static void issue(io_request& request, auto step, std::uint32_t length, const auto& target, auto method,
                      auto... arguments) {
        request.host_operation()->SetContext(static_cast<std::uintptr_t>(step));
        request.set_data_range(0, length);
        const HRESULT result = (*target.*method)(request.host_operation(), arguments...);
        if (failed(result)) request.complete({.error = error_from_hresult(result)});
    }

    static std::uint32_t piece_length(std::uint64_t bytes_left, std::uint32_t piece_size) {
        return bytes_left < piece_size ? static_cast<std::uint32_t>(bytes_left) : piece_size;
    }

    /// The observer hears nothing of a transfer before this.
    void announce(transfer_direction direction, std::string_view path);
    void report_progress(std::uint64_t bytes_done, std::uint64_t file_size);

    /// `text` is UTF-8, without its line end.
    void end(transfer_outcome outcome, std::uint32_t error, std::string_view text);
    /// Ends with the result text that goes with a failed read, write, connect, send or receive.
    void fail(transfer_outcome outcome, std::uint32_t error) { end(outcome, error, failure_text(outcome, error)); }
    static std::string failure_text(transfer_outcome outcome, std::uint32_t error);

    com_ptr<IAsynTcpSocket> device_;
    com_ptr<IAsynFile> file_;

private:
    TestObjectManager* manager_; // null once the tool has ended
    const std::uint32_t id_;
    com_ptr<ITransferObserver> observer_;
};

} // namespace vantrel
