#include "foundation/store/setting.h"

#include "foundation/module/peer_id.h"
#include "foundation/store/stat_data.h"
#include "foundation/store/structured_data_impl.h"

#include <algorithm>

namespace zrp2p {
namespace {

// One step under the section's lock, lest the default overwrite what another thread has just set.
template <class Value>
Value get_or_store(const std::string& section, const std::string& key, Value value, auto getter, auto setter) {
    const node_ptr node = stat_data::instance().section(section);
    const auto guard = structured_data_impl::hold(*node);
    if (!(*node.*getter)(key, value)) (*node.*setter)(key, value);
    return value;
}

} // namespace

std::string setting::get_string(const std::string& section, const std::string& key, std::string default_value) {
    return get_or_store(section, key, std::move(default_value), &structured_data::get_string,
                        &structured_data::set_string);
}

std::int32_t setting::get_int(const std::string& section, const std::string& key, std::int32_t default_value) {
    return get_or_store(section, key, default_value, &structured_data::get_int32, &structured_data::set_int32);
}

std::int64_t setting::get_int64(const std::string& section, const std::string& key, std::int64_t default_value) {
    return get_or_store(section, key, default_value, &structured_data::get_int64, &structured_data::set_int64);
}

void setting::set_string(const std::string& section, const std::string& key, const std::string& value) {
    stat_data::instance().section(section)->set_string(key, value);
}

void setting::set_int(const std::string& section, const std::string& key, std::int32_t value) {
    stat_data::instance().section(section)->set_int32(key, value);
}

void setting::set_int64(const std::string& section, const std::string& key, std::int64_t value) {
    stat_data::instance().section(section)->set_int64(key, value);
}

} // namespace zrp2p

namespace vantrel {

std::string get_local_peer_id() {
    constexpr std::uint32_t component_flags = 0x8000;
    std::string forced;
    if (zrp2p::stat_data::instance().section("p2p_transfer_layer")->get_string("forced_peer_id", forced)) return forced;
    return peer_id_from_library(component_flags);
}

std::int32_t get_stored_count(const std::string& section, const std::string& key) {
    const std::int64_t stored = setting::get_int64(section, key, 0);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(stored, 0, most_stored_entries));
}

} // namespace vantrel
