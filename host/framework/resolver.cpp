#include "host/framework/resolver.h"

#include "host/framework/operation.h"

namespace vantrel::host {
namespace {

class resolution final : public com_object<IAsynResolution> {
public:
    resolution(std::string name, std::vector<std::uint32_t> addresses)
        : name_(std::move(name)), addresses_(std::move(addresses)) {}

    HRESULT GetHostName(IStringSetter* name) noexcept override {
        return name ? name->SetString(static_cast<std::uint32_t>(name_.size()), name_.data()) : E_POINTER;
    }

    HRESULT GetSummary(std::uint32_t* time_to_live, std::uint32_t* address_count) noexcept override {
        if (!time_to_live || !address_count) return E_POINTER;
        *time_to_live = 0; // the system does not tell
        *address_count = static_cast<std::uint32_t>(addresses_.size());
        return S_OK;
    }

    HRESULT GetAddress(std::uint32_t index, std::uint32_t* ip) noexcept override {
        if (!ip) return E_POINTER;
        if (index >= addresses_.size()) return E_INVALIDARG;
        *ip = addresses_[index];
        return S_OK;
    }

private:
    const std::string name_;
    const std::vector<std::uint32_t> addresses_;
};

} // namespace

HRESULT resolver::Resolve(IAsynIoOperation* offered, const char* name, std::uint32_t name_length) noexcept {
    return operation::begin_for_object(offered, *scheduler_, [&](operation& pending) {
        const std::string asked = name ? std::string(name, name_length) : std::string();
        names_->look_up(asked, [request = com_ptr(&pending), asked](name_answer answer) {
            if (request->cancelled()) return;
            if (answer.error == 0) request->attach(make_com<resolution>(asked, std::move(answer.addresses)));
            request->finish({answer.error});
        });
    });
}

} // namespace vantrel::host
