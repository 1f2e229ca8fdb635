#include "traversal/signalling/peer_sn_cache.h"

#include "platform/clock.h"
#include "transfer/runtime/transfer_settings.h"

namespace vantrel {

peer_sn_cache& peer_sn_cache::instance() {
    static peer_sn_cache cache;
    return cache;
}

bool peer_sn_cache::lookup(const std::string& peer_id, std::vector<net_address>& sns, std::uint32_t& value) const {
    const auto found = entries_.find(peer_id);
    if (found == entries_.end()) return false;
    const std::uint32_t age = platform::tick_count() - found->second.stored_at;
    if (age >= static_cast<std::uint32_t>(transfer_settings::current().peer_sn_timeout.count())) return false;
    sns = found->second.sns;
    value = found->second.value;
    return true;
}

} // namespace vantrel
