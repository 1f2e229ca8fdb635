#include "transfer/runtime/zr_statistics.h"

#include "foundation/base/exception_barrier.h"
#include "foundation/com/string_setter.h"

#include <algorithm>

namespace vantrel {

/// A statistics_object as the host sees it.
class CStatObject final : public CUnknownMultiThread<IStatObject> {
public:
    explicit CStatObject(statistics_object& shown) : shown_(&shown) {}

    const statistics_object* shown() const { return shown_; }
    void detach() { shown_ = nullptr; }

    HRESULT GetName(IStringSetter* name) noexcept override {
        return shown_ ? deliver_text(name, shown_->name()) : E_UNEXPECTED;
    }

    HRESULT GetData(void** data) noexcept override {
        if (!data) return E_POINTER;
        *data = nullptr;
        if (!shown_) return E_UNEXPECTED;
        return exception_barrier([&] {
            IStatisticsData* values = shown_->export_values().host_object();
            return values ? values->QueryInterface(IStatisticsData::iid, data) : E_FAIL;
        });
    }

    HRESULT Update(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t reason,
                   std::uint32_t) noexcept override {
        return shown_ ? exception_barrier([&] { shown_->reset(reason); }) : E_UNEXPECTED;
    }

private:
    statistics_object* shown_;
};

zr_statistics::zr_statistics(IDownloadLibHost& host, com_ptr<IStatisticsService> service)
    : host_(host), service_(std::move(service)) {}

zr_statistics::~zr_statistics() {
    for (const auto& face : faces_) face->detach();
}

void zr_statistics::notify_object(const statistics_object& object) {
    if (const auto face = face_of(object)) service_->NotifyObject(EVENT_StatisticsReady, face.get());
}

statistics_data zr_statistics::create_data() const {
    com_ptr<IStatisticsData> object;
    host_.CreateObject(CLSID_StatisticsData, IStatisticsData::iid, object.put_void());
    return statistics_data(std::move(object));
}

void zr_statistics::enter(statistics_object& object, list_method method) {
    faces_.push_back(make_com<CStatObject>(object));
    (service_.get()->*method)(faces_.back().get());
}

void zr_statistics::leave(const statistics_object& object, list_method method) {
    const auto face = face_of(object);
    if (!face) return;
    (service_.get()->*method)(face.get());
    face->detach();
    std::erase(faces_, face);
}

com_ptr<CStatObject> zr_statistics::face_of(const statistics_object& object) const {
    const auto place = std::ranges::find(faces_, &object, &CStatObject::shown);
    return place == faces_.end() ? nullptr : *place;
}

} // namespace vantrel
