#pragma once

#include "host/framework/operation.h"

namespace vantrel::host {

/// A local file, read and written inside the call. Reading reaches only regular files beneath the working directory.
class file final : public com_object<IAsynFile> {
public:
    explicit file(std::shared_ptr<scheduler> owner) : scheduler_(std::move(owner)) {}

    HRESULT Read(IAsynIoOperation* offered) noexcept override;
    HRESULT Write(IAsynIoOperation* offered) noexcept override;
    HRESULT Close() noexcept override;
    HRESULT Open(const char* path, std::uint32_t path_length, file_access access, file_sharing sharing,
                 file_creation creation, file_attributes attributes) noexcept override;
    HRESULT GetSize(std::uint64_t* size) noexcept override;

private:
    HRESULT transfer(IAsynIoOperation* offered, file_access direction);
    outcome move_all(std::span<std::uint8_t> bytes, std::uint64_t position, file_access direction) const;

    const std::shared_ptr<scheduler> scheduler_;
    unique_descriptor descriptor_;
};

} // namespace vantrel::host
