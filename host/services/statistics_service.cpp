#include "host/services/statistics_service.h"

#include "foundation/base/exception_barrier.h"

#include <algorithm>
#include <iterator>

namespace vantrel::host {
namespace {

using object_list = std::vector<com_ptr<IStatObject>>;

bool holds(const object_list& list, IStatObject* object) {
    return std::ranges::find(list, object, &com_ptr<IStatObject>::get) != list.end();
}

HRESULT add(object_list& list, IStatObject* object) {
    if (!object) return E_POINTER;
    if (holds(list, object)) return S_FALSE;
    return exception_barrier([&] { list.emplace_back(object); });
}

HRESULT remove(object_list& list, IStatObject* object) {
    return std::erase(list, com_ptr(object)) != 0 ? S_OK : S_FALSE;
}

std::vector<statistic> values_of(IStatObject& object) {
    com_ptr<IStatisticsData> data;
    object.GetData(data.put_void());
    const auto* table = dynamic_cast<statistics_table*>(data.get());
    return table ? table->values() : std::vector<statistic>();
}

} // namespace

std::vector<com_ptr<IStatObject>> statistics_service::objects() const {
    object_list all = polled_;
    std::ranges::copy(notifying_, std::back_inserter(all));
    return all;
}

std::vector<statistic> statistics_service::values() const {
    std::vector<statistic> all;
    for (const auto& object : objects()) std::ranges::move(values_of(*object), std::back_inserter(all));
    return all;
}

HRESULT statistics_service::RegisterObject(IStatObject* object) noexcept {
    return add(polled_, object);
}

HRESULT statistics_service::UnregisterObject(IStatObject* object) noexcept {
    return remove(polled_, object);
}

HRESULT statistics_service::RegisterObject2(IStatObject* object) noexcept {
    return add(notifying_, object);
}

HRESULT statistics_service::UnregisterObject2(IStatObject* object) noexcept {
    return remove(notifying_, object);
}

HRESULT statistics_service::NotifyObject(GUID /*event*/, IStatObject* object) noexcept {
    return holds(notifying_, object) ? S_OK : E_INVALIDARG;
}

} // namespace vantrel::host
