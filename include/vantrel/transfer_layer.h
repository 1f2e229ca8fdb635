// The service that the plug-in offers its host. All calls are made on the framework's thread; once the plug-in has
// been unloaded, those that need it fail with E_UNEXPECTED.
#pragma once

#include "vantrel/connection.h"

namespace vantrel {

inline constexpr GUID CLSID_KorvaneTransferLayer{
    0x9C48B6F1, 0xEDD9, 0x4B4D, {0xB2, 0xFA, 0x55, 0xD8, 0x59, 0x41, 0xD6, 0x9F}};

/// A peer is named by its address record: the text that `GetLocalNetAddress` gives on that peer.
struct IKorvaneTransferLayer : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0xAB2F1A4F, 0xCB85, 0x4E33, {0xA8, 0x92, 0xC9, 0x33, 0x6E, 0x14, 0xF3, 0x5D}};

    /// The plug-in calls these two.
    virtual HRESULT Init(IUnknown* framework) noexcept = 0;
    virtual HRESULT Uninit() noexcept = 0;
    virtual HRESULT Reserved1(std::uint32_t) noexcept = 0;
    virtual HRESULT Reserved2(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                              std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) noexcept = 0;
    virtual HRESULT GetLocalNetAddress(IStringSetter* record) noexcept = 0;
    /// Nothing is sent before `Connect` is called on the new connection. With `app_id` 0, the peer picks the acceptor
    /// by the first bytes of the stream, and sees the connection only once 28 have arrived.
    virtual HRESULT Connect(std::uint32_t record_length, const char* record, std::uint32_t app_id,
                            std::uint32_t connect_option, IP2pConnection** connection) noexcept = 0;
    /// `app_id` is the number by which peers reach the acceptor. S_FALSE when it is registered already.
    virtual HRESULT RegisterAcceptor(IP2pConnectionAcceptor* acceptor, std::uint32_t* app_id) noexcept = 0;
    virtual HRESULT UnregisterAcceptor(IP2pConnectionAcceptor* acceptor) noexcept = 0;
    /// Gives the IKorvaneTransferLayerInfo.
    virtual HRESULT GetInfo(void** info) noexcept = 0;
    virtual HRESULT SendPacket(std::uint32_t record_length, const char* record, std::uint32_t app_id,
                               std::uint32_t data_length, const char* data) noexcept = 0;
};

struct IKorvaneTransferLayer2 : IKorvaneTransferLayer {
    using base = IKorvaneTransferLayer;
    static constexpr GUID iid{0xA5237B13, 0x6F90, 0x4B19, {0xA8, 0xF8, 0x8F, 0x14, 0xC7, 0x89, 0x96, 0xC0}};
};

struct IKorvaneTransferLayerInfo : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x74A521DE, 0x254E, 0x4125, {0xA3, 0xEC, 0x99, 0x83, 0x4F, 0x0C, 0x5B, 0x8A}};

    virtual HRESULT Reserved1(std::uint32_t) noexcept = 0;
    virtual HRESULT GetLocalIp(std::uint32_t* ip) noexcept = 0;
    virtual HRESULT GetReservedValue(std::uint32_t* value) noexcept = 0;
    /// The UDP port is 0 while it is closed.
    virtual HRESULT GetLocalPorts(std::uint16_t* tcp, std::uint16_t* udp) noexcept = 0;
    /// The node's neighbours in the overlay, as address records: back to back, but the children joined by "+".
    virtual HRESULT GetSnList(IStringSetter* records) noexcept = 0;
    virtual HRESULT GetChildList(IStringSetter* records) noexcept = 0;
    virtual HRESULT GetSiblingList(IStringSetter* records) noexcept = 0;
    virtual HRESULT Reserved2(std::uint32_t, std::uint32_t) noexcept = 0;
    virtual HRESULT Reserved3(std::uint32_t) noexcept = 0;
    /// All four are 0. The real counters reach the host through its statistics service.
    virtual HRESULT GetCounters(std::uint64_t*, std::uint64_t*, std::uint64_t*, std::uint64_t*) noexcept = 0;
};

} // namespace vantrel
