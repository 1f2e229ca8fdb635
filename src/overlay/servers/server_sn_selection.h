// Which server SNs and relay SNs serve a field list, by the domain tables that come with their lists.
#pragma once

#include "overlay/wire/netid.h"
#include "overlay/wire/server_sn_command.h"

#include <optional>
#include <set>
#include <vector>

namespace vantrel {

/// The second entry of the field list shifted right by 16 bits; nothing for a list of fewer than two entries.
std::optional<std::uint32_t> big_field_id(const overlay::repeated_field<std::uint32_t>& fields);

/// Where several records match, the server SNs are chosen by the first, the domain tests go by the last.
enum class record_match { first, last };

/// The domain of the record that holds the field list's big field id; 0 when none does, or when there is no big
/// field id.
std::uint32_t domain_of(const overlay::repeated_field<std::uint32_t>& fields, const std::vector<domain_record>& table,
                        record_match match);

/// The one or two server SNs for a peer: of those with an address whose big field id equals the peer's domain, the
/// one at `key` modulo their number and the one after it, round to the first.
std::set<overlay::netid> select_server_sns(const overlay::netid& peer, std::uint32_t key,
                                           const std::vector<overlay::netid>& server_sns,
                                           const std::vector<domain_record>& domains);

/// The relay SNs between the domains of `a` and `b`, each as its peer id and the one address that serves the pair.
std::vector<overlay::netid> select_relay_sns(const overlay::repeated_field<std::uint32_t>& a,
                                             const overlay::repeated_field<std::uint32_t>& b,
                                             const std::vector<overlay::relaysninfo>& relay_sns,
                                             const std::vector<domain_record>& domains);

} // namespace vantrel
