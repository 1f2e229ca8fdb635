#include "host/services/statistics_table.h"

#include "foundation/base/exception_barrier.h"
#include "foundation/com/string_setter.h"

#include <algorithm>

namespace vantrel::host {

std::vector<statistic> statistics_table::values() const {
    std::vector<statistic> values;
    append_values(section_.empty() ? "" : section_ + '.', values);
    return values;
}

void statistics_table::append_values(const std::string& prefix, std::vector<statistic>& values) const {
    for (const auto& [key, value] : entries_) {
        if (const auto* text = std::get_if<std::string>(&value))
            values.push_back({prefix + key, *text});
        else
            std::get<com_ptr<statistics_table>>(value)->append_values(prefix + key + '.', values);
    }
}

void statistics_table::store(std::string_view key, content value) {
    const auto known = std::ranges::find(entries_, key, &entry::key);
    if (known == entries_.end())
        entries_.push_back({std::string(key), std::move(value)});
    else
        known->value = std::move(value);
}

template <class Value>
const Value* statistics_table::find(std::string_view key) const {
    const auto known = std::ranges::find(entries_, key, &entry::key);
    return known == entries_.end() ? nullptr : std::get_if<Value>(&known->value);
}

HRESULT statistics_table::SetSection(std::uint32_t name_length, const char* name) noexcept {
    return exception_barrier([&] { section_.assign(name, name_length); });
}

HRESULT statistics_table::GetSection(IStringSetter* name) noexcept {
    return deliver_text(name, section_);
}

HRESULT statistics_table::SetUInt64(std::uint32_t key_length, const char* key, std::uint64_t value) noexcept {
    return exception_barrier([&] { store({key, key_length}, std::to_string(value)); });
}

HRESULT statistics_table::SetInt32(std::uint32_t key_length, const char* key, std::int32_t value) noexcept {
    return exception_barrier([&] { store({key, key_length}, std::to_string(value)); });
}

HRESULT statistics_table::SetString(std::uint32_t key_length, const char* key, std::uint32_t value_length,
                                    const char* value) noexcept {
    return exception_barrier([&] { store({key, key_length}, std::string(value, value_length)); });
}

HRESULT statistics_table::GetString(std::uint32_t key_length, const char* key, IStringSetter* value) noexcept {
    const auto* text = find<std::string>({key, key_length});
    return text ? deliver_text(value, *text) : E_FAIL;
}

HRESULT statistics_table::SetChild(std::uint32_t key_length, const char* key, IStatisticsData* child) noexcept {
    auto* const table = dynamic_cast<statistics_table*>(child);
    if (!table) return E_INVALIDARG;
    return exception_barrier([&] { store({key, key_length}, com_ptr(table)); });
}

HRESULT statistics_table::GetChild(std::uint32_t key_length, const char* key, IStatisticsData** child) noexcept {
    if (!child) return E_POINTER;
    const auto* table = find<com_ptr<statistics_table>>({key, key_length});
    *child = table ? com_ptr(*table).detach() : nullptr;
    return table ? S_OK : E_FAIL;
}

} // namespace vantrel::host
