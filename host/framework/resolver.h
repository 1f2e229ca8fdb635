#pragma once

#include "host/framework/name_service.h"
#include "vantrel/com_object.h"
#include "vantrel/devices.h"

namespace vantrel::host {

/// Its look-ups run side by side, and complete even when it has been released.
class resolver final : public com_object<IAsynResolver> {
public:
    resolver(std::shared_ptr<scheduler> owner, std::shared_ptr<name_service> names)
        : scheduler_(std::move(owner)), names_(std::move(names)) {}

    HRESULT Resolve(IAsynIoOperation* offered, const char* name, std::uint32_t name_length) noexcept override;

private:
    const std::shared_ptr<scheduler> scheduler_;
    const std::shared_ptr<name_service> names_;
};

} // namespace vantrel::host
