#include "transfer/plugin/module_classes.h"

#include "foundation/com/class_factory.h"
#include "transfer/plugin/download_lib_plugin.h"
#include "transfer/plugin/korvane_transfer_layer.h"

namespace vantrel {

HRESULT get_class_object(const GUID& class_id, const GUID& interface_id, void** factory) noexcept {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    if (class_id == CLSID_DownloadLibPlugin) return class_factory<CDownloadLibPlugin>::get(interface_id, factory);
    if (class_id == CLSID_KorvaneTransferLayer) return class_factory<CKorvaneTransferLayer>::get(interface_id, factory);
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace vantrel
