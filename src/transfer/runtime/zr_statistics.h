#pragma once

#include "transfer/runtime/statistics_object.h"

#include <vector>

namespace vantrel {

class CStatObject;

/// The host's statistics service. An object is unregistered before it is destroyed; whatever reference the host keeps
/// after that leads nowhere.
class zr_statistics {
public:
    zr_statistics(IDownloadLibHost& host, com_ptr<IStatisticsService> service);
    zr_statistics(const zr_statistics&) = delete;
    zr_statistics& operator=(const zr_statistics&) = delete;
    ~zr_statistics();

    void register_object(statistics_object& object) { enter(object, &IStatisticsService::RegisterObject); }
    void unregister_object(const statistics_object& object) { leave(object, &IStatisticsService::UnregisterObject); }
    void register_object2(statistics_object& object) { enter(object, &IStatisticsService::RegisterObject2); }
    void unregister_object2(const statistics_object& object) { leave(object, &IStatisticsService::UnregisterObject2); }
    void notify_object(const statistics_object& object);

    statistics_data create_data() const;

private:
    using list_method = HRESULT (IStatisticsService::*)(IStatObject*) noexcept;

    void enter(statistics_object& object, list_method method);
    void leave(const statistics_object& object, list_method method);
    com_ptr<CStatObject> face_of(const statistics_object& object) const;

    IDownloadLibHost& host_;
    com_ptr<IStatisticsService> service_;
    std::vector<com_ptr<CStatObject>> faces_;
};

} // namespace vantrel
