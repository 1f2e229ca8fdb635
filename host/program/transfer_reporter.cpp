/*
 * Follows transfers from start to end and writes their progress and outcome to standard error.
 * OnTransferStart enters a state under the transfer's id, OnTransferProgress updates it and may
 * redraw the progress line, and OnTransferEnd takes it out, prints the final message and calls the
 * owner's function. The map therefore holds just the transfers still running, and the progress
 * totals are computed from it afresh. Uploads are tracked too, but count neither for the progress
 * line nor as a failed download.
 */
#include "host/program/transfer_reporter.h"

#include "foundation/base/exception_barrier.h"
#include "foundation/text/ascii.h"
#include "host/program/explain_error.h"
#include "host/program/printable.h"
#include "platform/code_page.h"

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <iostream>
#include <ranges>
#include <sstream>

namespace vantrel::host {
namespace {

constexpr double bytes_per_megabyte = 1e6;

bool is_download(const transfer_state& transfer) {
    return transfer.direction == transfer_direction::download;
}

// Decimal megabytes: 2500000 bytes are 2.5.
double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / bytes_per_megabyte;
}

// The average since the transfer's start, not the current speed, so a stall lowers it gradually.
double megabytes_per_second(const transfer_state& transfer) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - transfer.start;
    return megabytes(transfer.bytes_done) / elapsed.count();
}

std::string with_one_decimal(double number) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << number;
    return text.str();
}

// The errors are errno numbers. These two have a meaning of their own in a transfer; explain_error
// words the others.
std::string explain_transfer_error(std::uint32_t error) {
    if (error == EBADMSG) return "the peer does not follow the protocol";
    if (error == ENODATA) return "it is empty or has shrunk";
    return explain_error(error);
}

// The outcome tells which step failed and the error tells why. A closed connection ignores the
// error, and an outcome without a case gives the bare reason.
std::string explain_failure(const transfer_state& transfer, transfer_outcome outcome, std::uint32_t error) {
    std::string reason = explain_transfer_error(error);
    switch (outcome) {
    case transfer_outcome::connection_closed:
        // A server has no other way to refuse.
        return transfer.file_size == 0
                   ? "the peer closed the connection: it has no such app_id, or the file is missing, empty or forbidden"
                   : "the peer closed the connection";
    case transfer_outcome::open_failed: return "cannot open the file: " + reason;
    case transfer_outcome::read_failed: return "cannot read the file: " + reason;
    case transfer_outcome::write_failed: return "cannot write the file: " + reason;
    case transfer_outcome::connect_failed: return "cannot connect: " + reason;
    case transfer_outcome::send_failed: return "cannot send: " + reason;
    case transfer_outcome::receive_failed: return "cannot receive: " + reason;
    default: return reason;
    }
}

std::string describe_end(const transfer_state& transfer, transfer_outcome outcome, std::uint32_t error) {
    std::ostringstream text;
    text << (is_download(transfer) ? "download" : "upload") << " of \"" << transfer.path << "\" ";
    // With 5000000 bytes done in 2 seconds this reads: download of "a.bin" complete: 5000000 bytes
    // at 2.5 MB/s.
    if (outcome == transfer_outcome::complete) {
        text << (is_download(transfer) ? "complete: " : "sent: ") << transfer.file_size << " bytes at "
             << with_one_decimal(megabytes_per_second(transfer)) << " MB/s";
    } else {
        text << "failed";
        // While the size is unknown there is no amount worth telling.
        if (transfer.file_size != 0)
            text << " after " << transfer.bytes_done << " of " << transfer.file_size << " bytes";
        text << ": " << explain_failure(transfer, outcome, error);
    }
    return text.str();
}

// The text arrives in GBK and is appended in brackets, or not at all when empty. Trimming before
// the conversion cannot split a character, since the second byte of a GBK pair is at least 0x40.
std::string quote_result(std::string_view gbk_text) {
    using platform::code_page;
    if (gbk_text.empty()) return {};
    return " [" + from_utf16(code_page::utf8, to_utf16(code_page::gbk, trim_back(gbk_text, "\r\n"))) + ']';
}

} // namespace

bool transfer_reporter::downloads_running() const {
    return std::ranges::any_of(transfers_ | std::views::values, is_download);
}

HRESULT transfer_reporter::OnTransferStart(std::uint32_t transfer_id, transfer_direction direction,
                                           std::uint32_t path_length, const char* path) noexcept {
    // An id that is still in the map gets a fresh state, with its clock restarted. The path comes
    // with its length and needs no terminator.
    return exception_barrier([&] { transfers_[transfer_id] = {.direction = direction, .path = {path, path_length}}; });
}

HRESULT transfer_reporter::OnTransferProgress(std::uint32_t transfer_id, std::uint64_t bytes_done,
                                              std::uint64_t file_size) noexcept {
    return exception_barrier([&] {
        // For an unknown id, at() throws and the barrier turns that into a failure code.
        transfer_state& transfer = transfers_.at(transfer_id);
        transfer.bytes_done = bytes_done;
        transfer.file_size = file_size;
        // is_due() comes first to spare building a text that would not be shown.
        if (is_download(transfer) && progress_.is_due()) progress_.show(progress_text());
    });
}

HRESULT transfer_reporter::OnTransferEnd(std::uint32_t transfer_id, transfer_outcome outcome, std::uint32_t error,
                                         std::uint32_t text_length, const char* text) noexcept {
    // Taken out before on_end_ runs, so a callback that asks downloads_running() no longer counts
    // this transfer. The extracted node keeps the state alive until the return.
    const auto entry = transfers_.extract(transfer_id);
    if (!entry) return E_INVALIDARG;
    const transfer_state& transfer = entry.mapped();
    // Recorded outside the barrier, so the failure counts even if printing the message throws.
    if (is_download(transfer) && outcome != transfer_outcome::complete) any_download_failed_ = true;

    return exception_barrier([&] {
        // The progress line has no line break, so the message would otherwise be written right
        // behind it.
        progress_.erase();
        std::cerr << printable(describe_end(transfer, outcome, error) + quote_result({text, text_length})) + '\n';
        if (on_end_) on_end_();
    });
}

/// Of all downloads together.
std::string transfer_reporter::progress_text() const {
    // Finished downloads have left the map, so the totals can shrink. With 1.5 of 4 MB and 2 of 6
    // MB done, the text starts with "3.5 of 10.0 MB". A download of unknown size adds 0 to the
    // total.
    double done = 0;
    double size = 0;
    double rate = 0;
    for (const transfer_state& download : transfers_ | std::views::values | std::views::filter(is_download)) {
        done += megabytes(download.bytes_done);
        size += megabytes(download.file_size);
        rate += megabytes_per_second(download);
    }
    return with_one_decimal(done) + " of " + with_one_decimal(size) + " MB, " + with_one_decimal(rate) + " MB/s";
}

} // namespace vantrel::host
