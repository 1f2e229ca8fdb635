/*
 * Declares a two-level map, from section to key to a number or a text, behind the IPropertyMap
 * interface. The host fills it through set(), and the plug-in reads it through the getters.
 */
#pragma once

#include "vantrel/com_object.h"
#include "vantrel/host.h"

#include <map>
#include <string>
#include <variant>

namespace vantrel::host {

/// The host's configuration. A number serves as a truth value too. Nobody sets a value while another thread reads.
class property_map final : public com_object<IPropertyMap> {
public:
    void set(std::string section, std::string key, std::uint64_t number);
    void set(std::string section, std::string key, std::string text);

    HRESULT GetUInt64(std::uint32_t section_length, const char* section, std::uint32_t key_length, const char* key,
                      std::uint64_t* value) noexcept override;
    // Gives the number itself, not just 0 or 1, capped at the largest 32-bit value.
    HRESULT GetBool(std::uint32_t section_length, const char* section, std::uint32_t key_length, const char* key,
                    std::uint32_t* value) noexcept override;
    HRESULT GetString(std::uint32_t section_length, const char* section, std::uint32_t key_length, const char* key,
                      IStringSetter* value) noexcept override;

private:
    using property = std::variant<std::uint64_t, std::string>;

    // The pointer leads into the map and holds until that entry is set again.
    template <class Value>
    const Value* find(std::string_view section, std::string_view key) const;

    // std::less<> lets find() search with a string_view, without building a std::string for each
    // lookup.
    std::map<std::string, std::map<std::string, property, std::less<>>, std::less<>> sections_;
};

} // namespace vantrel::host
