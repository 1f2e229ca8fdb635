#pragma once

#include "vantrel/com_object.h"
#include "vantrel/host.h"

#include <map>

namespace vantrel::host {

/// Where the host and its plug-in find each other's services. Used on the framework's thread.
class service_provider final : public com_object<IDownloadLibHost> {
public:
    /// Takes the place of an earlier offer.
    HRESULT OfferService(const GUID& service_id, IUnknown* service) noexcept override;
    /// S_FALSE when there was no such offer.
    HRESULT WithdrawService(const GUID& service_id) noexcept override;
    HRESULT QueryService(const GUID& service_id, void** service) noexcept override;
    HRESULT CreateObject(const GUID& class_id, const GUID& interface_id, void** object) noexcept override;

    /// Empty while nobody offers the service.
    template <class Interface>
    com_ptr<Interface> find() {
        com_ptr<Interface> service;
        QueryService(Interface::iid, service.put_void());
        return service;
    }

private:
    std::map<GUID, com_ptr<IUnknown>> services_;
};

} // namespace vantrel::host
