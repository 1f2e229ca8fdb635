#pragma once

#include "foundation/com/unknown.h"
#include "vantrel/plugin.h"
#include "vantrel/transfer_layer.h"

namespace vantrel {

/// The component's on and off switch.
class CDownloadLibPlugin final : public CUnknownMultiThread<IDownloadLibPlugin> {
public:
    ~CDownloadLibPlugin() override { Unload(); }

    HRESULT GetVersion(std::uint32_t* version) noexcept override;
    /// Does nothing while the component is loaded already, by this object or another.
    HRESULT Load(IDownloadLibHost* host) noexcept override;
    HRESULT Unload() noexcept override;
    HRESULT NotImplemented() noexcept override { return S_FALSE; }

private:
    com_ptr<IKorvaneTransferLayer> layer_;
    bool enabled_ = false;
};

} // namespace vantrel
