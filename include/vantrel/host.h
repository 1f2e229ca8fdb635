// The services that a host offers its plug-in.
#pragma once

#include "vantrel/strings.h"

namespace vantrel {

/// A service is named by the GUID of its interface.
struct IDownloadLibHost : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0xCFC1F9B7, 0xAA3D, 0x4037, {0x81, 0xE8, 0xBE, 0x50, 0x46, 0xF8, 0x24, 0x77}};

    /// The host holds a reference until the service is withdrawn.
    virtual HRESULT OfferService(const GUID& service_id, IUnknown* service) noexcept = 0;
    virtual HRESULT WithdrawService(const GUID& service_id) noexcept = 0;
    virtual HRESULT QueryService(const GUID& service_id, void** service) noexcept = 0;
    virtual HRESULT CreateObject(const GUID& class_id, const GUID& interface_id, void** object) noexcept = 0;
};

/// The host's configuration. A read fails when the key is absent or holds another kind of value.
struct IPropertyMap : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x361A8BC9, 0xF7FF, 0x4063, {0x8D, 0x72, 0x9A, 0xF6, 0xBA, 0xC2, 0x2D, 0xC1}};

    virtual HRESULT GetUInt64(std::uint32_t section_length, const char* section, std::uint32_t key_length,
                              const char* key, std::uint64_t* value) noexcept = 0;
    /// Only 1 is true.
    virtual HRESULT GetBool(std::uint32_t section_length, const char* section, std::uint32_t key_length,
                            const char* key, std::uint32_t* value) noexcept = 0;
    virtual HRESULT GetString(std::uint32_t section_length, const char* section, std::uint32_t key_length,
                              const char* key, IStringSetter* value) noexcept = 0;
};

/// The host's class of IStatisticsData, for `CreateObject`.
inline constexpr GUID CLSID_StatisticsData{
    0x9F860335, 0x748A, 0x46BE, {0xBF, 0x5A, 0xA7, 0xA4, 0xD2, 0x51, 0x2B, 0x99}};

/// A named section of values, which the plug-in fills and the host reads.
struct IStatisticsData : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x0D7CFD9C, 0xC27F, 0x4979, {0xB2, 0xAF, 0xA7, 0x44, 0xF2, 0x3F, 0x92, 0xF0}};

    virtual HRESULT SetSection(std::uint32_t name_length, const char* name) noexcept = 0;
    virtual HRESULT GetSection(IStringSetter* name) noexcept = 0;
    virtual HRESULT SetUInt64(std::uint32_t key_length, const char* key, std::uint64_t value) noexcept = 0;
    virtual HRESULT SetInt32(std::uint32_t key_length, const char* key, std::int32_t value) noexcept = 0;
    virtual HRESULT SetString(std::uint32_t key_length, const char* key, std::uint32_t value_length,
                              const char* value) noexcept = 0;
    virtual HRESULT GetString(std::uint32_t key_length, const char* key, IStringSetter* value) noexcept = 0;
    virtual HRESULT SetChild(std::uint32_t key_length, const char* key, IStatisticsData* child) noexcept = 0;
    virtual HRESULT GetChild(std::uint32_t key_length, const char* key, IStatisticsData** child) noexcept = 0;
};

/// A set of the plug-in's counters. Once it has been unregistered, its methods fail.
struct IStatObject : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0xEBDA66E9, 0x39A7, 0x4AAF, {0x9D, 0x59, 0x42, 0xEE, 0xFE, 0x2F, 0x98, 0xEA}};

    virtual HRESULT GetName(IStringSetter* name) noexcept = 0;
    /// The present values, as an IStatisticsData.
    virtual HRESULT GetData(void** data) noexcept = 0;
    /// Sets the counters back to 0. Of the arguments, only `reason` is passed on to them.
    virtual HRESULT Update(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t reason,
                           std::uint32_t) noexcept = 0;
};

/// The event of `NotifyObject`: the object has values that are worth collecting now.
inline constexpr GUID EVENT_StatisticsReady{
    0x68DB1BC6, 0x9619, 0x4C74, {0xB0, 0x7A, 0x9A, 0x0A, 0x62, 0x52, 0xAE, 0x3F}};

/// Keeps two lists: objects that the host reads when it likes, and (those with "2") objects that notify it.
struct IStatisticsService : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x6DAB5CC0, 0xA571, 0x49F0, {0xBE, 0x40, 0x6F, 0xA2, 0x44, 0xAC, 0x15, 0xBB}};

    virtual HRESULT RegisterObject(IStatObject* object) noexcept = 0;
    virtual HRESULT UnregisterObject(IStatObject* object) noexcept = 0;
    virtual HRESULT RegisterObject2(IStatObject* object) noexcept = 0;
    virtual HRESULT UnregisterObject2(IStatObject* object) noexcept = 0;
    virtual HRESULT NotifyObject(GUID event, IStatObject* object) noexcept = 0;
};

} // namespace vantrel
