#include "overlay/lookup/sn_cache.h"

#include "foundation/base/singleton.h"
#include "foundation/base/stable_sort.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/wire/ring_keys.h"
#include "platform/clock.h"

#include <algorithm>
#include <array>

namespace vantrel {
namespace {

const netid& global_netid() {
    return GetLocalNodeInfo().global_netid;
}

bool on_local_ssn() {
    return GetLocalNodeInfo().is_local_ssn;
}

/// A field list that is too short reads as 0 past its end.
std::uint32_t field_at(const netid& id, std::size_t position) {
    return position < id.field.size() ? id.field[position] : 0;
}

bool same_at(const netid& a, const netid& b, std::size_t position) {
    return field_at(a, position) == field_at(b, position);
}

/// The TCP port is left out: the addresses of the store carry none.
bool same_place(const ipport& a, const ipport& b) {
    return a.ip == b.ip && a.port == b.port;
}

bool is_own_address(const ipport& address) {
    const netid& own = global_netid();
    return own.has_single_ipport() && same_place(address, own.ipport(0));
}

} // namespace

SnCache& SnCache::Instance() {
    return singleton<SnCache>::create();
}

void SnCache::destroy() {
    singleton<SnCache>::destroy();
}

SnCache::SnCache() : ssn_peer_id_(GetP2pNetWorkSetting().ssn_peer_id) {
    const P2pNetWorkSetting& settings = GetP2pNetWorkSetting();
    set_timer(settings.clear_outdate_sn_interval, clear_outdated_timer, timer_mode::repeating);
    set_timer(settings.flush_sn_interval, flush_timer, timer_mode::repeating);
    const std::uint32_t now = platform::calendar_seconds();
    for (const ipport& address : settings.recently_used())
        addresses_.insert_or_assign(address, RememberedAddress{now, address});
}

SnCache::~SnCache() {
    kill_all_timers();
    flush();
}

void SnCache::on_timeout(std::uint32_t fired) {
    if (fired == clear_outdated_timer) clear_outdated();
    if (fired == flush_timer) flush();
}

int SnCache::Add(const netid& id) {
    const netid& own = global_netid();
    if (overlay::is_leaf(own) && GetLocalNodeInfo().state != node_state::joined) return added;
    if (!id.has_single_ipport()) return not_added;

    const intarray key = id.fields_to_level();
    auto [first, last] = entries_.equal_range(key);
    const auto known =
        std::find_if(first, last, [&](const auto& entry) { return entry.second.id.peerid == id.peerid; });
    if (known != last) {
        known->second.time = platform::calendar_seconds();
        return not_added;
    }
    entries_.emplace_hint(last, key,
                          Entry{id, platform::calendar_seconds(), overlay::peer_id_key(id.peerid, ssn_peer_id_)});
    return added;
}

int SnCache::Remove(const netid& id) {
    if (on_local_ssn() && id.peerid == ssn_peer_id_) return -1;
    auto [first, last] = entries_.equal_range(id.fields_to_level());
    const auto known =
        std::find_if(first, last, [&](const auto& entry) { return entry.second.id.peerid == id.peerid; });
    if (known == last) return -1;
    entries_.erase(known);
    return 0;
}

void SnCache::clear_outdated() {
    const std::uint32_t now = platform::calendar_seconds();
    const bool keep_own = on_local_ssn();
    const std::string& own_peer_id = global_netid().peerid;
    std::erase_if(entries_, [&](const auto& item) {
        const Entry& entry = item.second;
        if (keep_own && entry.id.peerid == own_peer_id) return false;
        return entry.time + static_cast<std::uint32_t>(entry_lifetime.count()) < now;
    });
}

bool SnCache::IsSnFor(const intarray& key) const {
    if (on_local_ssn()) return true;
    const netid& own = global_netid();
    return overlay::is_sn(own) && own.fields_to_level() == key;
}

bool SnCache::Select(const intarray& key, std::set<netid>& out, const std::set<netid>& excluded, std::size_t n) const {
    const auto [first, last] = entries_.equal_range(key);
    if (first == last && !IsSnFor(key)) return false;
    out.clear();
    for (auto entry = first; entry != last && out.size() < n; ++entry)
        if (!excluded.contains(entry->second.id)) out.insert(entry->second.id);
    return true;
}

bool SnCache::SelectNearest(const netid& id, std::vector<netid>& out, std::size_t n) const {
    const intarray key = id.level != 0 ? id.parent_fields() : id.fields_to_level();
    if (!IsSnFor(key)) return false;
    const std::uint32_t target = overlay::netid_key(id, ssn_peer_id_);
    std::vector<const Entry*> ranked;
    const auto [first, last] = entries_.equal_range(key);
    for (auto entry = first; entry != last; ++entry) ranked.push_back(&entry->second);
    stable_sort_short(std::span(ranked),
                      [&](const Entry* entry) { return overlay::ring_distance(entry->key, target); });
    out.clear();
    for (const Entry* entry : ranked) {
        if (out.size() >= n) break;
        out.push_back(entry->id);
    }
    return true;
}

void SnCache::SelectRelated(const netid& id, std::vector<netid>& out, std::size_t n) const {
    const std::string& own_peer_id = global_netid().peerid;
    std::array<std::vector<const netid*>, 3> groups; // differing at position 1, at 2, at 3
    for (const auto& [key, entry] : entries_) {
        const netid& candidate = entry.id;
        if (candidate.peerid == own_peer_id || candidate.peerid == ssn_peer_id_ || candidate == id) continue;
        if (!same_at(candidate, id, 1))
            groups[0].push_back(&candidate);
        else if (!same_at(candidate, id, 2))
            groups[1].push_back(&candidate);
        else if (!same_at(candidate, id, 3))
            groups[2].push_back(&candidate);
    }
    out.clear();
    for (const auto& group : groups)
        for (const netid* candidate : group) {
            if (out.size() >= n) return;
            out.push_back(*candidate);
        }
}

void SnCache::RecentAddresses(std::vector<ipport>& addresses) const {
    if (!global_netid().has_single_ipport()) return;
    for (const auto& [address, remembered] : addresses_)
        if (!is_own_address(address) && std::ranges::find(addresses, address) == addresses.end())
            addresses.push_back(address);
}

void SnCache::rebuild_addresses() {
    const bool local_ssn = on_local_ssn();
    addresses_.clear();
    for (const auto& [key, entry] : entries_) {
        const bool kept = local_ssn ? key.aint_size() == 1 : entry.id.peerid != ssn_peer_id_;
        if (kept) addresses_.insert_or_assign(entry.id.ipport(0), RememberedAddress{entry.time, entry.id.ipport(0)});
    }
}

std::set<ipport> SnCache::choose_addresses() const {
    const netid& own = global_netid();
    std::set<ipport> chosen;
    const auto choose = [&](const ipport& address) {
        if (chosen.size() < flushed_addresses) chosen.insert(address);
    };
    if (!on_local_ssn()) {
        std::size_t same_field = 0;
        for (const auto& [key, entry] : entries_) {
            const bool other = entry.id.peerid != own.peerid && entry.id.peerid != ssn_peer_id_;
            if (!other || !std::ranges::equal(entry.id.field, own.field)) continue;
            ++same_field;
            choose(entry.id.ipport(0));
        }
        if (same_field < flushed_addresses)
            for (const auto& [key, entry] : entries_)
                if (same_at(entry.id, own, 1) && same_at(entry.id, own, 2) && !same_at(entry.id, own, 3))
                    choose(entry.id.ipport(0));
    }
    for (const auto& [address, remembered] : addresses_)
        if (!same_place(address, ssn_address_) && !is_own_address(address)) choose(address);
    return chosen;
}

void SnCache::flush() {
    rebuild_addresses();
    GetP2pNetWorkSetting().SaveRecentlyUsed(choose_addresses(), true, ssn_address_);
}

} // namespace vantrel
