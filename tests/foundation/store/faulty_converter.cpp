// A data library whose stored form is the text backwards, and which has the fault named in the environment.
#include "foundation/com/class_factory.h"
#include "host/libraries/plain_converter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

using namespace vantrel;

namespace {

bool has_fault(std::string_view fault) {
    const char* chosen = std::getenv("CONVERTER_FAULT");
    return chosen && chosen == fault;
}

class faulty_converter final : public host::plain_converter {
    HRESULT SetMode(data_store_form form) noexcept override {
        if (form != form_) std::ranges::reverse(bytes_);
        form_ = form;
        return S_OK;
    }

    HRESULT PutInput(const std::uint8_t* data, std::uint32_t length, std::uint32_t* taken) noexcept override {
        if (has_fault("refuses input")) return hresult_from_error(EILSEQ);
        *taken = has_fault("takes half") ? length / 2 : length;
        bytes_.assign(data, data + *taken);
        return S_OK;
    }

    HRESULT GetOutput(IByteArray** content) noexcept override {
        if (has_fault("refuses output")) return E_FAIL;
        if (has_fault("gives nothing")) return S_OK;
        std::uint32_t taken = 0;
        plain_converter::PutInput(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()), &taken);
        return plain_converter::GetOutput(content);
    }

    data_store_form form_{};
    std::vector<std::uint8_t> bytes_;
};

} // namespace

extern "C" VANTREL_EXPORT HRESULT DllGetClassObject(const GUID&, const GUID& interface_id, void** object) {
    return has_fault("has no class") ? CLASS_E_CLASSNOTAVAILABLE
                                     : class_factory<faulty_converter>::get(interface_id, object);
}
