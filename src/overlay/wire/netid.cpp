/*
 * Compares, cuts and prints the overlay's node ids and the addresses and number lists they are
 * made of. The functions that yield a part of the field list share one helper, which never reads
 * past the fields present. Equality and order of a netid are separate rules and do not look at the
 * same members, so a change to one does not carry over to the other.
 */
#include "overlay/wire/netid.h"

#include "foundation/net/ip_address.h"

#include <algorithm>

namespace vantrel::overlay {
namespace {

intarray first_fields(const netid& id, std::size_t count) {
    intarray result;
    for (std::size_t index = 0; index < std::min(count, id.field.size()); ++index) result.add_aint(id.field[index]);
    return result;
}

} // namespace

bool operator<(const ipport& a, const ipport& b) {
    if (a.ip != b.ip) return a.ip < b.ip;
    if (a.port != b.port) return a.port < b.port;
    return a.tcpport < b.tcpport;
}

bool intarray::is_prefix_of(const intarray& other) const {
    // The size is checked first because `std::equal` would otherwise read past the shorter list.
    // An empty list is a prefix of every list, and a list is a prefix of itself.
    return entries.size() <= other.entries.size() && std::equal(entries.begin(), entries.end(), other.entries.begin());
}

bool operator==(const intarray& a, const intarray& b) {
    return std::ranges::equal(a.entries, b.entries);
}

bool operator<(const intarray& a, const intarray& b) {
    // Length outranks content: [9] comes before [1, 2].
    if (a.entries.size() != b.entries.size()) return a.entries.size() < b.entries.size();
    return std::ranges::lexicographical_compare(a.entries, b.entries);
}

intarray netid::fields_to_level() const {
    // One field more than the level, or all of them when there are fewer.
    return first_fields(*this, std::size_t{level} + 1);
}

intarray netid::all_fields() const {
    return first_fields(*this, field.size());
}

intarray netid::parent_fields() const {
    // With as many fields as its level, a node has no field of its own, so the whole list is the
    // parent's: [1, 2] at level 2 stays [1, 2].
    if (field.size() == level) return all_fields();
    // Must come before the subtraction below, which would wrap for an empty list.
    if (field.empty()) return {};
    // Cuts at the level but always drops at least the last field: [1, 2, 3] at level 2 gives [1,
    // 2], and [1, 2, 3, 4] at level 1 gives [1].
    return first_fields(*this, std::min(field.size() - 1, std::size_t{level}));
}

std::size_t netid::encoded_size() const {
    constexpr std::size_t fixed = 4 + 1 + 4 + 4; // field count, level, peer id length, address count
    constexpr std::size_t per_address = 4 + 4 + 2 + 2;
    // Three fields, a peer id of 8 bytes and one address make 13 + 12 + 8 + 12 = 45 bytes.
    return fixed + 4 * field.size() + peerid.size() + per_address * addresses.size();
}

bool operator==(const netid& a, const netid& b) {
    if (a.level != b.level || a.peerid != b.peerid || a.ipport_size() != b.ipport_size()) return false;
    // Addresses are compared only when each side has exactly one, and then without `tcpport`. With
    // several, only their number counts.
    if (a.has_single_ipport()) {
        const auto &first = a.ipport(0), &second = b.ipport(0);
        if (first.ip != second.ip || first.port != second.port) return false;
    }
    return std::ranges::equal(a.field, b.field);
}

bool operator<(const netid& a, const netid& b) {
    if (a.peerid != b.peerid) return a.peerid < b.peerid;
    if (a.ipport_size() != b.ipport_size()) return a.ipport_size() < b.ipport_size();
    if (a.has_single_ipport() && a.ipport(0) != b.ipport(0)) return a.ipport(0) < b.ipport(0);
    // The fields decide last and only up to the level, whereas equality compares the whole list.
    return a.fields_to_level() < b.fields_to_level();
}

std::string dotted_ip(std::uint32_t address) {
    return ip_to_string(ip_address::from_network_order(address));
}

std::string dump(const ipport& address) {
    return dotted_ip(address.ip) + ':' + std::to_string(address.port) + ',' + std::to_string(address.tcpport);
}

std::string dump(const intarray& values) {
    std::string text = "[ ";
    // Each number is followed by a blank, so 1 and 2 give "[ 1 2 ]" and an empty list gives "[ ]".
    for (const std::uint32_t value : values.entries) text += std::to_string(value) + ' ';
    return text + ']';
}

std::string dump(const netid& id) {
    std::string text = "netid={[";
    for (std::size_t index = 0; index < id.field.size(); ++index)
        text += (index > 0 ? "." : "") + std::to_string(id.field[index]);
    text += "]," + std::to_string(id.level) + ',' + id.peerid + ",[";
    for (const ipport& address : id.addresses)
        text +=
            dotted_ip(address.ip) + ',' + std::to_string(address.port) + ',' + std::to_string(address.tcpport) + ' ';
    return text + "]}";
}

std::string dump(const relaysninfo& info) {
    return dump(info.relay_sn) + ',' + std::to_string(info.first_bigfieldid) + ',' +
           std::to_string(info.second_bigfieldid);
}

} // namespace vantrel::overlay
