// SN lists of peers, kept for a while, which a lookup consults before it asks the overlay.
#pragma once

#include "transfer/wire/net_address.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrel {

/// Process-wide, from its first use to the module's unload. Nothing fills it yet, so every lookup asks the overlay. No
/// lock of its own: its callers hold the transfer-layer lock.
class peer_sn_cache {
public:
    static peer_sn_cache& instance();

    /// False when the peer has no entry, or when its entry is P2P_PEER_SN_TIMEOUT old or older; a stale entry stays.
    bool lookup(const std::string& peer_id, std::vector<net_address>& sns, std::uint32_t& value) const;

private:
    struct entry {
        std::vector<net_address> sns;
        std::uint32_t stored_at = 0; ///< the millisecond tick count
        std::uint32_t value = 0;
    };

    peer_sn_cache() = default;

    std::map<std::string, entry> entries_;
};

} // namespace vantrel
