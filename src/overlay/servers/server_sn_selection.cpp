#include "overlay/servers/server_sn_selection.h"

namespace vantrel {
namespace {

constexpr unsigned big_field_shift = 16;

/// The relay SN's peer id and the address at `index`; nothing when it has no such address.
std::optional<overlay::netid> relay_at(const overlay::netid& relay, std::size_t index) {
    if (index >= relay.ipport_size()) return std::nullopt;
    overlay::netid taken;
    taken.peerid = relay.peerid;
    taken.add_ipport(relay.ipport(index));
    return taken;
}

} // namespace

std::optional<std::uint32_t> big_field_id(const overlay::repeated_field<std::uint32_t>& fields) {
    if (fields.size() < 2) return std::nullopt;
    return fields[1] >> big_field_shift;
}

std::uint32_t domain_of(const overlay::repeated_field<std::uint32_t>& fields, const std::vector<domain_record>& table,
                        record_match match) {
    const auto id = big_field_id(fields);
    if (!id) return 0;
    std::uint32_t domain = 0;
    for (const domain_record& record : table) {
        if (!record.contains(*id)) continue;
        if (match == record_match::first) return record.domain;
        domain = record.domain;
    }
    return domain;
}

std::set<overlay::netid> select_server_sns(const overlay::netid& peer, std::uint32_t key,
                                           const std::vector<overlay::netid>& server_sns,
                                           const std::vector<domain_record>& domains) {
    const std::uint32_t domain = domain_of(peer.field, domains, record_match::first);
    std::vector<const overlay::netid*> candidates;
    for (const overlay::netid& server : server_sns)
        if (server.ipport_size() > 0 && big_field_id(server.field) == domain) candidates.push_back(&server);

    std::set<overlay::netid> chosen;
    if (candidates.empty()) return chosen;
    if (candidates.size() == 1) {
        chosen.insert(*candidates.front());
        return chosen;
    }
    const std::size_t index = key % candidates.size();
    chosen.insert(*candidates[index]);
    chosen.insert(*candidates[(index + 1) % candidates.size()]);
    return chosen;
}

std::vector<overlay::netid> select_relay_sns(const overlay::repeated_field<std::uint32_t>& a,
                                             const overlay::repeated_field<std::uint32_t>& b,
                                             const std::vector<overlay::relaysninfo>& relay_sns,
                                             const std::vector<domain_record>& domains) {
    const std::uint32_t domain_a = domain_of(a, domains, record_match::last);
    const std::uint32_t domain_b = domain_of(b, domains, record_match::last);
    std::vector<overlay::netid> taken;
    for (const overlay::relaysninfo& relay : relay_sns) {
        std::optional<std::size_t> index;
        if (domain_a == domain_b) {
            if (relay.first_bigfieldid == domain_a)
                index = 0;
            else if (relay.second_bigfieldid == domain_a)
                index = 1;
        } else if (relay.first_bigfieldid == domain_a && relay.second_bigfieldid == domain_b) {
            index = 0;
        } else if (relay.first_bigfieldid == domain_b && relay.second_bigfieldid == domain_a) {
            index = 1;
        }
        if (!index) continue;
        if (auto one = relay_at(relay.relay_sn, *index)) taken.push_back(std::move(*one));
    }
    return taken;
}

} // namespace vantrel
