#include "transfer/runtime/statistics_data.h"

#include "foundation/base/bytes.h"
#include "foundation/com/string_setter.h"

namespace vantrel {

HRESULT statistics_data::call(auto method, std::string_view text, auto... arguments) const {
    return object_ ? (object_.get()->*method)(size32(text), chars_of(text), arguments...) : E_FAIL;
}

bool statistics_data::set_section(std::string_view name) {
    return succeeded(call(&IStatisticsData::SetSection, name));
}

std::optional<std::string> statistics_data::section() const {
    return fetch_text([&](IStringSetter* name) { return object_ ? object_->GetSection(name) : E_FAIL; });
}

bool statistics_data::set_u64(std::string_view key, std::uint64_t value) {
    return succeeded(call(&IStatisticsData::SetUInt64, key, value));
}

bool statistics_data::set_i32(std::string_view key, std::int32_t value) {
    return succeeded(call(&IStatisticsData::SetInt32, key, value));
}

bool statistics_data::set_string(std::string_view key, std::string_view value) {
    return succeeded(call(&IStatisticsData::SetString, key, size32(value), chars_of(value)));
}

std::optional<std::string> statistics_data::get_string(std::string_view key) const {
    return fetch_text([&](IStringSetter* value) { return call(&IStatisticsData::GetString, key, value); });
}

bool statistics_data::set_child(std::string_view key, const statistics_data& child) {
    return succeeded(call(&IStatisticsData::SetChild, key, child.host_object()));
}

statistics_data statistics_data::get_child(std::string_view key) const {
    statistics_data child;
    call(&IStatisticsData::GetChild, key, child.object_.put());
    return child;
}

} // namespace vantrel
