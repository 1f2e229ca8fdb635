#pragma once

#include "transfer/runtime/zr_pmap.h"
#include "transfer/runtime/zr_statistics.h"

#include <optional>

namespace vantrel {

/// What the host lends the component from Load to Unload. Used on the framework's thread.
class host_services {
public:
    static host_services& instance();

    void attach(IDownloadLibHost& host, zr_pmap configuration);
    void detach();

    /// Null while no host is attached.
    IDownloadLibHost* host() const { return host_; }
    const zr_pmap& configuration() const { return configuration_; }
    /// Null when the host keeps no statistics.
    zr_statistics* statistics() { return statistics_ ? &*statistics_ : nullptr; }

private:
    IDownloadLibHost* host_ = nullptr; // not counted: the host owns the plug-in
    zr_pmap configuration_;
    std::optional<zr_statistics> statistics_;
};

/// Empty when the host has no such service.
template <class Service>
com_ptr<Service> query_service(IDownloadLibHost& host) {
    com_ptr<Service> service;
    host.QueryService(Service::iid, service.put_void());
    return service;
}

} // namespace vantrel
