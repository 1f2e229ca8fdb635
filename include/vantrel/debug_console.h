// The debug console and its test transfers. All calls are made on the framework's thread.
#pragma once

#include "vantrel/strings.h"

namespace vantrel {

enum class transfer_direction : std::uint32_t { download, upload };

enum class transfer_outcome : std::uint32_t {
    /// A download has been saved. Of an upload, all that is known is that every byte was sent.
    complete,
    /// The peer ended the stream before the transfer was over.
    connection_closed,
    /// The plug-in was unloaded, or ran out of memory.
    aborted,
    open_failed,
    read_failed,
    write_failed,
    connect_failed,
    send_failed,
    receive_failed,
};

/// Every transfer that starts also ends, at the latest when the plug-in is unloaded. A call may come from inside
/// `Execute`, and must neither use the console nor unload the plug-in.
struct ITransferObserver : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0xCCFE39A6, 0x960D, 0x4C7F, {0xB1, 0xC6, 0xE6, 0x62, 0xE5, 0xC6, 0x7B, 0x13}};

    /// The path is the one requested. That of an upload is whatever bytes the peer sent, or empty if it sent none.
    virtual HRESULT OnTransferStart(std::uint32_t transfer_id, transfer_direction direction, std::uint32_t path_length,
                                    const char* path) noexcept = 0;
    virtual HRESULT OnTransferProgress(std::uint32_t transfer_id, std::uint64_t bytes_done,
                                       std::uint64_t file_size) noexcept = 0;
    /// `error` is 0, a `result_code` or a number of the system. Of those, EBADMSG stands for a peer that breaks the
    /// protocol and ENODATA for a file that is empty or has shrunk. The result text is in code page 936, and may be
    /// empty.
    virtual HRESULT OnTransferEnd(std::uint32_t transfer_id, transfer_outcome outcome, std::uint32_t error,
                                  std::uint32_t text_length, const char* text) noexcept = 0;
};

/// Another interface of the transfer layer's object. It fails with E_UNEXPECTED once the plug-in has been unloaded.
struct IDebugConsole : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x7A63156F, 0x50B1, 0x4525, {0x8D, 0xC8, 0x75, 0x00, 0xF7, 0x8A, 0x6E, 0xA1}};

    /// White space separates the words of the line, except between double quotes.
    virtual HRESULT Execute(std::uint32_t line_length, const char* line, IStringSetter* answer) noexcept = 0;
    /// The observer hears of the transfers that start from now on. Null stands for none.
    virtual HRESULT SetTransferObserver(ITransferObserver* observer) noexcept = 0;
};

} // namespace vantrel
