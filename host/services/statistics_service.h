#pragma once

#include "host/services/statistics_table.h"

namespace vantrel::host {

/// Keeps the plug-in's statistics objects for its owner to read. Used on the framework's thread.
class statistics_service final : public com_object<IStatisticsService> {
public:
    /// The objects of both lists, each list in the order of registration.
    std::vector<com_ptr<IStatObject>> objects() const;
    /// The present values of all of them.
    std::vector<statistic> values() const;

    HRESULT RegisterObject(IStatObject* object) noexcept override;
    HRESULT UnregisterObject(IStatObject* object) noexcept override;
    HRESULT RegisterObject2(IStatObject* object) noexcept override;
    HRESULT UnregisterObject2(IStatObject* object) noexcept override;
    /// Starts nothing: this host reads values when its owner asks.
    HRESULT NotifyObject(GUID event, IStatObject* object) noexcept override;

private:
    std::vector<com_ptr<IStatObject>> polled_;
    std::vector<com_ptr<IStatObject>> notifying_;
};

} // namespace vantrel::host
