#include "transfer/plugin/download_lib_plugin.h"

#include "transfer/plugin/module_classes.h"
#include "transfer/runtime/host_services.h"
#include "vantrel/framework.h"

namespace vantrel {
namespace {

constexpr std::uint32_t plugin_version = 1;

// The class is this module's own, so its factory needs no looking up.
com_ptr<IKorvaneTransferLayer> create_plugin_object() {
    return create_instance<IKorvaneTransferLayer>(get_class_object, CLSID_KorvaneTransferLayer);
}

} // namespace

HRESULT CDownloadLibPlugin::GetVersion(std::uint32_t* version) noexcept {
    if (!version) return E_POINTER;
    *version = plugin_version;
    return S_OK;
}

HRESULT CDownloadLibPlugin::Load(IDownloadLibHost* host) noexcept {
    if (!host) return E_POINTER;
    host_services& services = host_services::instance();
    if (services.host()) return S_OK;

    zr_pmap configuration(query_service<IPropertyMap>(*host));
    enabled_ = configuration.is_enabled("vantrel_com");
    if (!enabled_) return S_OK;

    services.attach(*host, std::move(configuration));
    const auto framework = query_service<IAsynFramework>(*host);
    layer_ = create_plugin_object();
    if (layer_) layer_->Init(framework.get());
    return S_OK;
}

HRESULT CDownloadLibPlugin::Unload() noexcept {
    if (!std::exchange(enabled_, false)) return S_OK;
    if (layer_) layer_->Uninit();
    layer_.reset();
    host_services::instance().detach();
    return S_OK;
}

} // namespace vantrel
