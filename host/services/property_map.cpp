/*
 * Stores numbers and texts under a section and a key, and hands them out through the COM getters.
 * These share find(), which looks up without inserting and matches the stored type, so asking for
 * the wrong type fails just like asking for a missing key.
 */
#include "host/services/property_map.h"

#include "foundation/com/string_setter.h"

#include <algorithm>
#include <limits>

namespace vantrel::host {

// Replaces an earlier value, even one of the other type.
void property_map::set(std::string section, std::string key, std::uint64_t number) {
    sections_[std::move(section)][std::move(key)] = number;
}

void property_map::set(std::string section, std::string key, std::string text) {
    sections_[std::move(section)][std::move(key)] = std::move(text);
}

template <class Value>
const Value* property_map::find(std::string_view section, std::string_view key) const {
    const auto properties = sections_.find(section);
    if (properties == sections_.end()) return nullptr;
    const auto entry = properties->second.find(key);
    // get_if gives null when the entry holds the other type.
    return entry == properties->second.end() ? nullptr : std::get_if<Value>(&entry->second);
}

HRESULT property_map::GetUInt64(std::uint32_t section_length, const char* section, std::uint32_t key_length,
                                const char* key, std::uint64_t* value) noexcept {
    if (!value) return E_POINTER;
    const auto* number = find<std::uint64_t>({section, section_length}, {key, key_length});
    if (!number) return E_FAIL;
    *value = *number;
    return S_OK;
}

HRESULT property_map::GetBool(std::uint32_t section_length, const char* section, std::uint32_t key_length,
                              const char* key, std::uint32_t* value) noexcept {
    if (!value) return E_POINTER;
    std::uint64_t number = 0;
    // A text therefore fails here too, and the caller's value stays as it was; store_directory
    // relies on that for its default.
    const HRESULT result = GetUInt64(section_length, section, key_length, key, &number);
    if (failed(result)) return result;
    // Cutting off the upper half could turn a large number into 1.
    *value = static_cast<std::uint32_t>(std::min<std::uint64_t>(number, std::numeric_limits<std::uint32_t>::max()));
    return S_OK;
}

HRESULT property_map::GetString(std::uint32_t section_length, const char* section, std::uint32_t key_length,
                                const char* key, IStringSetter* value) noexcept {
    const auto* text = find<std::string>({section, section_length}, {key, key_length});
    // An empty text is a value like others and is delivered; a number is not converted to text and
    // gives E_FAIL.
    return text ? deliver_text(value, *text) : E_FAIL;
}

} // namespace vantrel::host
