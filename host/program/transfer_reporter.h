#pragma once

#include "host/program/progress_line.h"
#include "vantrel/com_object.h"
#include "vantrel/debug_console.h"

#include <functional>
#include <map>
#include <string>

namespace vantrel::host {

struct transfer_state {
    transfer_direction direction{};
    std::string path;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::uint64_t bytes_done = 0;
    std::uint64_t file_size = 0; ///< 0 until it is known
};

/// Tells the user, on standard error, how downloads get on and how every transfer ends.
class transfer_reporter final : public com_object<ITransferObserver> {
public:
    bool downloads_running() const;
    bool any_download_failed() const { return any_download_failed_; }

    /// The function, or none, is called after the end of each transfer.
    void on_end(std::function<void()> function) { on_end_ = std::move(function); }
    void erase_progress() { progress_.erase(); }

    HRESULT OnTransferStart(std::uint32_t transfer_id, transfer_direction direction, std::uint32_t path_length,
                            const char* path) noexcept override;
    HRESULT OnTransferProgress(std::uint32_t transfer_id, std::uint64_t bytes_done,
                               std::uint64_t file_size) noexcept override;
    HRESULT OnTransferEnd(std::uint32_t transfer_id, transfer_outcome outcome, std::uint32_t error,
                          std::uint32_t text_length, const char* text) noexcept override;

private:
    std::string progress_text() const;

    std::map<std::uint32_t, transfer_state> transfers_;
    bool any_download_failed_ = false;
    progress_line progress_;
    std::function<void()> on_end_;
};

} // namespace vantrel::host
