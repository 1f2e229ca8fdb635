// Asynchronous operations and the devices that carry them out.
//
// Devices are used on the framework's thread. A call that takes an operation either succeeds, and then completes the
// operation exactly once, never inside the call; or it fails, and leaves the operation alone. The host's own sockets,
// files and resolvers fail only for an operation that is null, foreign, cancelled or still pending, and report all else
// through the completion.
// IPv4 addresses are in network order and ports in host order.
#pragma once

#include "vantrel/strings.h"

namespace vantrel {

/// One request and its outcome; it may be issued again once it has completed. Any thread may use it, one at a time,
/// and `Cancel` is safe while the framework works on it.
struct IAsynIoOperation : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x4BDE1985, 0x7243, 0x4BD6, {0xA2, 0x78, 0xB9, 0xCB, 0x4E, 0xD4, 0x7A, 0xB9}};

    virtual HRESULT SetContext(std::uintptr_t context) noexcept = 0;
    virtual HRESULT GetContext(std::uintptr_t* context) noexcept = 0;
    /// Error 0 is success. The host's devices report the operating system's error numbers.
    virtual HRESULT SetResult(std::uint32_t error, std::uint32_t bytes) noexcept = 0;
    virtual HRESULT GetResult(std::uint32_t* error, std::uint32_t* bytes) noexcept = 0;
    /// Fails while the completion is pending, and after `Cancel`.
    virtual HRESULT SetResultObject(IUnknown* object) noexcept = 0;
    /// Fails when the operation holds no object.
    virtual HRESULT GetResultObject(IUnknown** object) noexcept = 0;
    /// Replaces the buffer. Nothing may be assumed about the content of the new one.
    virtual HRESULT AllocBuffer(std::uint32_t size) noexcept = 0;
    /// Either argument may be null.
    virtual HRESULT GetBuffer(std::uint8_t** data, std::uint32_t* capacity) noexcept = 0;
    virtual HRESULT FreeBuffer() noexcept = 0;
    /// The window of the buffer that a send takes or a receive fills. The device checks it, not this call.
    virtual HRESULT SetDataRange(std::uint32_t offset, std::uint32_t length) noexcept = 0;
    virtual HRESULT GetDataRange(std::uint32_t* offset, std::uint32_t* length) noexcept = 0;
    virtual HRESULT SetFilePosition(std::uint64_t position) noexcept = 0;
    /// The destination of a datagram.
    virtual HRESULT SetAddress(std::uint32_t ip, std::uint16_t port) noexcept = 0;
    /// The operation never completes again, even if its completion is queued already, and cannot be issued again. It
    /// lets go of its sink and its result object; its buffer stays. A receive that is cancelled on one of the host's
    /// own sockets takes nothing from the stream.
    virtual HRESULT Cancel() noexcept = 0;
};

struct IAsynIoOperationEvents : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x939A3639, 0x5091, 0x4FBD, {0xA6, 0x7E, 0xA6, 0xC7, 0x37, 0xC8, 0x67, 0xD6}};

    virtual HRESULT OnComplete(IAsynIoOperation* operation) noexcept = 0;
};

/// On a stream, `Recv` and `Send` may move fewer bytes than the window holds, and a successful receive of 0 bytes is
/// the end of the stream. Operations that are pending at `Close`, or when the device is released, complete with an
/// error.
struct IAsynIoDevice : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x1BAB2CF8, 0x8180, 0x4659, {0x84, 0x82, 0xC8, 0x79, 0xAC, 0x27, 0x2B, 0x80}};

    virtual HRESULT Recv(IAsynIoOperation* operation) noexcept = 0;
    virtual HRESULT Send(IAsynIoOperation* operation) noexcept = 0;
    virtual HRESULT RecvFrom(IAsynIoOperation* operation) noexcept = 0;
    virtual HRESULT SendTo(IAsynIoOperation* operation) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
};

struct IAsynTcpSocket : IAsynIoDevice {
    using base = IAsynIoDevice;
    static constexpr GUID iid{0xF63490F8, 0x79E2, 0x4594, {0x83, 0x32, 0x82, 0x39, 0x81, 0x49, 0x28, 0x8C}};

    /// `host` is a dotted address or a name. The flag and the two options mean what the host wants them to.
    virtual HRESULT Connect(IAsynIoOperation* operation, std::uint32_t host_length, const char* host,
                            std::uint16_t port, std::uint32_t flag) noexcept = 0;
    virtual HRESULT GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) noexcept = 0;
    virtual HRESULT GetRemoteAddress(std::uint32_t* ip, std::uint16_t* port) noexcept = 0;
    virtual HRESULT SetIntegerOptionA(std::int32_t value) noexcept = 0;
    virtual HRESULT SetIntegerOptionB(std::int32_t value) noexcept = 0;
};

struct IAsynUdpSocket : IAsynIoDevice {
    using base = IAsynIoDevice;
    static constexpr GUID iid{0xBBAC20ED, 0x5424, 0x4FDC, {0x9C, 0x9E, 0x3F, 0x97, 0xBE, 0x60, 0x24, 0xAF}};

    /// Port 0 leaves the choice to the host.
    virtual HRESULT Bind(std::uint16_t port) noexcept = 0;
};

struct IAsynServerSocket : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x2286B11D, 0x7865, 0x40A2, {0x87, 0x1E, 0xDA, 0x76, 0x6E, 0xE9, 0x87, 0xF4}};

    /// After a failure it may be tried again with another port.
    virtual HRESULT Listen(std::uint16_t port, IAsynIoOperation* operation) noexcept = 0;
    virtual HRESULT GetLocalAddress(IStringSetter* ip, std::uint16_t* port) noexcept = 0;
    /// The operation's result object is the accepted IAsynTcpSocket.
    virtual HRESULT Accept(IAsynIoOperation* operation) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
};

struct IAsynResolver : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0xF6DF058E, 0x4746, 0x46F9, {0xAB, 0xF9, 0x8A, 0x4C, 0x42, 0x23, 0x9D, 0x02}};

    /// The operation's result object is an IAsynResolution, or none after a failure.
    virtual HRESULT Resolve(IAsynIoOperation* operation, const char* name, std::uint32_t name_length) noexcept = 0;
};

struct IAsynResolution : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x98866C29, 0x961C, 0x44DE, {0x83, 0x6D, 0x6D, 0x17, 0xF2, 0x2F, 0xB4, 0x2E}};

    virtual HRESULT GetHostName(IStringSetter* name) noexcept = 0;
    virtual HRESULT GetSummary(std::uint32_t* time_to_live, std::uint32_t* address_count) noexcept = 0;
    virtual HRESULT GetAddress(std::uint32_t index, std::uint32_t* ip) noexcept = 0;
};

enum class file_access : std::uint32_t { read = 0x80000000, write = 0x40000000 };
enum class file_sharing : std::uint32_t { read = 1 };
enum class file_creation : std::uint32_t { create_always = 2, open_existing = 3 };
enum class file_attributes : std::uint32_t { normal = 128 };

/// Reads and writes move the operation's whole window at its file position; a read is short only at the file's end.
struct IAsynFile : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0xD5FFEAD2, 0xDD28, 0x4B3F, {0xB9, 0x22, 0xAB, 0xEB, 0x06, 0xB0, 0x0B, 0xC6}};

    virtual HRESULT Read(IAsynIoOperation* operation) noexcept = 0;
    virtual HRESULT Write(IAsynIoOperation* operation) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
    /// A failure carries the system's error number (`error_from_hresult`). A remote peer may have chosen the path of
    /// a file that is opened for reading: the host decides what it may reach.
    virtual HRESULT Open(const char* path, std::uint32_t path_length, file_access access, file_sharing sharing,
                         file_creation creation, file_attributes attributes) noexcept = 0;
    virtual HRESULT GetSize(std::uint64_t* size) noexcept = 0;
};

/// Bounds the bytes that one receive of a wrapped connection may ask for.
struct IAsynReceiveLimiter : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x174FA93B, 0xF97D, 0x4B1C, {0x8F, 0x5D, 0x4B, 0xC8, 0x97, 0x52, 0x7A, 0x9D}};

    virtual HRESULT SetLimit(std::uint32_t bytes) noexcept = 0;
};

} // namespace vantrel
