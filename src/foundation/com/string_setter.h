#pragma once

#include "foundation/com/unknown.h"
#include "vantrel/strings.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

/// Takes a text from the other side of the COM boundary. It keeps the text itself, since the callee may keep it.
class CStringSetter final : public CUnknownSingleThread<IStringSetter> {
public:
    HRESULT SetString(std::uint32_t length, const char* bytes) noexcept override;

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

/// The text that `call` gives to the setter that it is passed; nothing when it reports a failure.
std::optional<std::string> fetch_text(std::invocable<IStringSetter*> auto call) {
    const auto setter = make_com<CStringSetter>();
    if (failed(call(setter.get()))) return std::nullopt;
    return setter->text();
}

HRESULT deliver_text(IStringSetter* setter, std::string_view text);

} // namespace vantrel
