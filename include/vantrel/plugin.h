// How a host switches the component on and off: it loads "vantrel_com.so" and creates this class.
#pragma once

#include "vantrel/host.h"

namespace vantrel {

inline constexpr GUID CLSID_DownloadLibPlugin{
    0x6396AB7D, 0xC28C, 0x4777, {0xBC, 0x24, 0xB2, 0xDC, 0xEF, 0x5F, 0x84, 0x58}};

/// Called on the framework's thread.
struct IDownloadLibPlugin : IUnknown {
    using base = IUnknown;
    static constexpr GUID iid{0x8A8DA783, 0x9747, 0x4D37, {0xB5, 0xF1, 0x28, 0x59, 0x41, 0x11, 0xB2, 0x0A}};

    virtual HRESULT GetVersion(std::uint32_t* version) noexcept = 0;
    /// The component runs unless the host has a configuration in which "enable_version" of "vantrel_com" is missing or
    /// above 3. It needs the service IAsynFramework, and shows that it runs by offering IKorvaneTransferLayer.
    virtual HRESULT Load(IDownloadLibHost* host) noexcept = 0;
    /// Releasing the object does this too.
    virtual HRESULT Unload() noexcept = 0;
    virtual HRESULT NotImplemented() noexcept = 0;
};

} // namespace vantrel
