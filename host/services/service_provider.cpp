/*
 * Keeps a map from service id to the object offered under it, through which host and plug-in reach
 * each other, and creates statistics tables on request.
 */
#include "host/services/service_provider.h"

#include "foundation/base/exception_barrier.h"
#include "host/services/statistics_table.h"

namespace vantrel::host {

HRESULT service_provider::OfferService(const GUID& service_id, IUnknown* service) noexcept {
    if (!service) return E_POINTER;
    return exception_barrier([&] { services_[service_id] = com_ptr(service); });
}

HRESULT service_provider::WithdrawService(const GUID& service_id) noexcept {
    // Released only once it is out of the map: its destructor may come back here.
    return services_.extract(service_id) ? S_OK : S_FALSE;
}

HRESULT service_provider::QueryService(const GUID& service_id, void** service) noexcept {
    if (!service) return E_POINTER;
    *service = nullptr;
    const auto offer = services_.find(service_id);
    // Being offered is not enough: the object must also support the interface of the same id.
    return offer == services_.end() ? E_NOINTERFACE : offer->second->QueryInterface(service_id, service);
}

HRESULT service_provider::CreateObject(const GUID& class_id, const GUID& interface_id, void** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (class_id != CLSID_StatisticsData) return CLASS_E_CLASSNOTAVAILABLE;
    // The local pointer lets go of the table after the query, so the caller's reference keeps it
    // alive. If the interface is not supported, the table is gone at once.
    return exception_barrier([&] { return make_com<statistics_table>()->QueryInterface(interface_id, object); });
}

} // namespace vantrel::host
