#include "foundation/com/string_setter.h"

#include "foundation/base/bytes.h"
#include "foundation/base/exception_barrier.h"

namespace vantrel {

HRESULT CStringSetter::SetString(std::uint32_t length, const char* bytes) noexcept {
    if (!bytes && length != 0) return E_POINTER;
    return exception_barrier([&] { text_ = std::string_view(bytes, length); });
}

HRESULT deliver_text(IStringSetter* setter, std::string_view text) {
    if (!setter) return E_POINTER;
    return setter->SetString(size32(text), chars_of(text));
}

} // namespace vantrel
