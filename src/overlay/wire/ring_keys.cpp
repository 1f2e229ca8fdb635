#include "overlay/wire/ring_keys.h"

namespace vantrel::overlay {
namespace {

constexpr std::uint32_t peer_id_hash_multiplier = 31;
constexpr std::uint32_t field_key_multiplier = 0x1234'5678;
/// The low 31 bits: a position among the ring's 2^31, to which `ring_start` is added.
constexpr std::uint32_t ring_position_mask = ring_start - 1;

} // namespace

std::uint32_t peer_id_key(std::string_view peer_id, std::string_view ssn_peer_id) {
    if (peer_id == ssn_peer_id) return 0;
    std::uint32_t hash = 1;
    for (const char c : peer_id)
        hash = hash * peer_id_hash_multiplier + static_cast<std::uint32_t>(static_cast<std::int8_t>(c));
    return (hash & ring_position_mask) + ring_start;
}

std::uint32_t netid_key(const netid& id, std::string_view ssn_peer_id) {
    if (id.field.size() < id.level) return no_key;
    if (is_leaf(id)) return peer_id_key(id.peerid, ssn_peer_id);
    return ((id.field[id.level] * field_key_multiplier) >> 1) + ring_start;
}

std::uint32_t ring_distance(std::uint32_t a, std::uint32_t b) {
    if (a < ring_start || b < ring_start) return ring_start;
    const std::uint32_t apart = a > b ? a - b : b - a;
    return std::min(apart, ring_start - apart);
}

} // namespace vantrel::overlay
