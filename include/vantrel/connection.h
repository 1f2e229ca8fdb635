// A stream to a peer, and the host's objects that take incoming ones. All calls are made on the framework's thread.
#pragma once

#include "vantrel/devices.h"

namespace vantrel {

/// The bits of a connect option. Without any, the direct and brokered ways use TCP.
inline constexpr std::uint32_t connect_allow_udp = 1;
inline constexpr std::uint32_t connect_allow_relay = 2;
inline constexpr std::uint32_t connect_through_server_sn = 4;

/// Connect options that allow one way only.
inline constexpr std::uint32_t connect_forced = 0x40000000;
inline constexpr std::uint32_t connect_force_tcp = connect_forced + 1;
inline constexpr std::uint32_t connect_force_udp = connect_forced + 2;
inline constexpr std::uint32_t connect_force_peer_relay = connect_forced + 3;
inline constexpr std::uint32_t connect_force_server_relay = connect_forced + 4;

/// The errors of operations that come from the plug-in. Others are those of the host's own sockets.
enum class result_code : std::uint32_t {
    /// No way to connect is left, or the stream ended before a peek was filled.
    no_way_left = 10000,
    /// The connection was closed, or the plug-in unloaded, while the operation was pending.
    aborted = 10003,
    out_of_memory = 10004,
    /// A socket of the host refused an operation that the plug-in handed on to it.
    refused_by_host = 0xFFFFFFFF,
};

enum class stream_transport : std::uint32_t { tcp = 0, reliable_udp = 1, other = 2 };

/// It takes one receive or peek and one send at a time, once it is connected. A call that it cannot serve fails and
/// leaves the operation alone: E_INVALIDARG for a window outside the buffer, E_UNEXPECTED at the wrong time, and so
/// after `Close` or once the plug-in has been unloaded. An outgoing one knows its peer: `Connect` needs no address.
/// It does not learn of a cancelled operation in time to undo it, so after cancelling one, close the connection.
struct IP2pConnection : IAsynTcpSocket {
    using base = IAsynTcpSocket;
    static constexpr GUID iid{0x68D12686, 0x6BD8, 0x4169, {0xAD, 0xFF, 0x0F, 0xFC, 0xCA, 0xEA, 0xCA, 0x11}};

    /// Completes once the whole window is filled, and leaves those bytes for the next `Recv`.
    virtual HRESULT Peek(IAsynIoOperation* operation) noexcept = 0;
    virtual HRESULT GetTransportKind(stream_transport* kind) noexcept = 0;
    virtual HRESULT NotImplemented1() noexcept = 0;
    virtual HRESULT NotImplemented2() noexcept = 0;
    virtual HRESULT NotImplemented3() noexcept = 0;
    virtual HRESULT Reserved(std::uint32_t) noexcept = 0;
};

/// `GetPriority` and `Match` must not call the plug-in. `OnAccept` and `OnPacket` may do anything, even unload it.
struct IP2pConnectionAcceptor : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x68942A25, 0x0652, 0x4D95, {0xB7, 0xA5, 0xC5, 0x49, 0xFE, 0xB5, 0xFC, 0xE7}};

    /// Connections that name no application are offered to the acceptors from the highest priority down.
    virtual HRESULT GetPriority(std::uint32_t* priority) noexcept = 0;
    /// S_OK claims the connection that begins with these bytes. They stay in the stream.
    virtual HRESULT Match(const std::uint8_t* bytes, std::uint32_t length) noexcept = 0;
    /// The connection is closed unless the acceptor takes a reference.
    virtual HRESULT OnAccept(IP2pConnection* connection) noexcept = 0;
};

struct IP2pConnectionAcceptor2 : IP2pConnectionAcceptor {
    using base = IP2pConnectionAcceptor;
    static constexpr GUID iid{0x10A826DA, 0xBE53, 0x438B, {0xB9, 0x34, 0x4D, 0xB1, 0x05, 0xAF, 0x0D, 0x77}};

    virtual HRESULT OnPacket(std::uint32_t length, const char* data) noexcept = 0;
};

} // namespace vantrel
