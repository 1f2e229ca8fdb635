// Where a node stands on the ring of keys by which SNs are chosen. Peer-id keys and the keys of SNs lie in
// 0x80000000 to 0xFFFFFFFF, a ring of 2^31 positions; a value below that range is no position.
#pragma once

#include "overlay/wire/netid.h"

namespace vantrel::overlay {

inline constexpr std::uint32_t ring_start = 0x8000'0000;
/// The key of a netid whose field list is shorter than its level.
inline constexpr std::uint32_t no_key = 0xFFFF'FFFF;

/// 0 for the overlay's super SN, whose peer id is `ssn_peer_id`; else a hash of the bytes on the ring.
std::uint32_t peer_id_key(std::string_view peer_id, std::string_view ssn_peer_id);

/// A leaf's key is that of its peer id, an SN's follows from its field at the position of its level.
std::uint32_t netid_key(const netid& id, std::string_view ssn_peer_id);

/// The shorter way round the ring; 0x80000000 when either value is no position.
std::uint32_t ring_distance(std::uint32_t a, std::uint32_t b);

inline bool is_leaf(const netid& id) {
    return id.field.size() == id.level;
}
inline bool is_sn(const netid& id) {
    return !is_leaf(id);
}
inline bool is_lowest_sn_level(const netid& id) {
    return id.field.size() == std::size_t{id.level} + 1;
}

} // namespace vantrel::overlay
