#include "transfer/runtime/host_services.h"

namespace vantrel {

host_services& host_services::instance() {
    static host_services services;
    return services;
}

void host_services::attach(IDownloadLibHost& host, zr_pmap configuration) {
    host_ = &host;
    configuration_ = std::move(configuration);
    if (auto service = query_service<IStatisticsService>(host)) statistics_.emplace(host, std::move(service));
}

void host_services::detach() {
    statistics_.reset();
    configuration_ = {};
    host_ = nullptr;
}

} // namespace vantrel
