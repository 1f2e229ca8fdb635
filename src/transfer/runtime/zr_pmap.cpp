#include "transfer/runtime/zr_pmap.h"

#include "foundation/base/bytes.h"
#include "foundation/com/string_setter.h"

namespace vantrel {
namespace {

constexpr std::uint64_t highest_enabled_version = 3;
constexpr std::uint64_t no_version = 0xFFFFFFFF;

HRESULT ask(IPropertyMap* service, auto getter, std::string_view section, std::string_view key, auto* value) {
    return service ? (service->*getter)(size32(section), chars_of(section), size32(key), chars_of(key), value) : E_FAIL;
}

} // namespace

bool zr_pmap::get_bool(std::string_view section, std::string_view key, bool fallback) const {
    std::uint32_t value = 0;
    return succeeded(ask(service_.get(), &IPropertyMap::GetBool, section, key, &value)) ? value == 1 : fallback;
}

std::uint64_t zr_pmap::get_u64(std::string_view section, std::string_view key, std::uint64_t fallback) const {
    std::uint64_t value = 0;
    return succeeded(ask(service_.get(), &IPropertyMap::GetUInt64, section, key, &value)) ? value : fallback;
}

std::string zr_pmap::get_string(std::string_view section, std::string_view key, std::string_view fallback) const {
    const auto read = [&](IStringSetter* value) {
        return ask(service_.get(), &IPropertyMap::GetString, section, key, value);
    };
    return fetch_text(read).value_or(std::string(fallback));
}

bool zr_pmap::is_enabled(std::string_view section) const {
    return !service_ || get_u64(section, "enable_version", no_version) <= highest_enabled_version;
}

} // namespace vantrel
