#include "servers/config_text.h"

#include "foundation/net/ip_address.h"
#include "servers/field_text.h"

#include <vector>

namespace vantrel::servers {
namespace {

/// Where a node's levels end.
constexpr std::uint8_t most_level = 4;
constexpr std::size_t most_addresses = 2;

/// The items around the peer id: `leading` before it and `trailing` behind it; the peer id is what lies between.
struct split_items {
    std::vector<std::string_view> leading, trailing;
    std::string_view middle;
};

std::optional<split_items> split(std::string_view text, std::size_t leading, std::size_t trailing) {
    split_items items;
    for (std::size_t index = 0; index < leading; ++index) {
        const std::size_t slash = text.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        items.leading.push_back(text.substr(0, slash));
        text.remove_prefix(slash + 1);
    }
    for (std::size_t index = 0; index < trailing; ++index) {
        const std::size_t slash = text.rfind('/');
        if (slash == std::string_view::npos) return std::nullopt;
        items.trailing.insert(items.trailing.begin(), text.substr(slash + 1));
        text.remove_suffix(text.size() - slash);
    }
    items.middle = text;
    return items;
}

std::optional<overlay::netid> node_of(std::string_view fields_text, std::string_view level_text,
                                      std::string_view peer_id, std::string_view addresses_text) {
    const auto fields = parse_field_list(fields_text);
    const auto level = parse_number<std::uint8_t>(level_text);
    if (!fields || !level || *level > most_level || peer_id.empty()) return std::nullopt;
    overlay::netid node;
    node.field = fields->entries;
    node.level = *level;
    node.peerid = std::string(peer_id);
    for (std::size_t start = 0;;) {
        const std::size_t comma = std::min(addresses_text.find(',', start), addresses_text.size());
        const auto address = parse_full_address(addresses_text.substr(start, comma - start));
        if (!address || node.ipport_size() == most_addresses) return std::nullopt;
        node.add_ipport(*address);
        if (comma == addresses_text.size()) return node;
        start = comma + 1;
    }
}

} // namespace

std::optional<overlay::ipport> parse_full_address(std::string_view text) {
    const std::size_t last = text.rfind(':');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto tcp_port = parse_number<std::uint16_t>(text.substr(last + 1));
    auto address = parse_address(text.substr(0, last));
    if (!tcp_port || !address) return std::nullopt;
    address->tcpport = *tcp_port;
    return address;
}

std::optional<overlay::netid> parse_node(std::string_view text) {
    const auto items = split(text, 2, 1);
    if (!items) return std::nullopt;
    return node_of(items->leading[0], items->leading[1], items->middle, items->trailing[0]);
}

std::optional<overlay::relaysninfo> parse_relay(std::string_view text) {
    const auto items = split(text, 2, 3);
    if (!items) return std::nullopt;
    auto node = node_of(items->leading[0], items->leading[1], items->middle, items->trailing[0]);
    const auto first = parse_number<std::uint32_t>(items->trailing[1]);
    const auto second = parse_number<std::uint32_t>(items->trailing[2]);
    if (!node || !first || !second) return std::nullopt;
    overlay::relaysninfo relay;
    relay.relay_sn = std::move(*node);
    relay.first_bigfieldid = *first;
    relay.second_bigfieldid = *second;
    return relay;
}

std::optional<domain_record> parse_domain(std::string_view text) {
    const auto items = split(text, 2, 0);
    if (!items) return std::nullopt;
    const auto low = parse_number<std::uint32_t>(items->leading[0]);
    const auto high = parse_number<std::uint32_t>(items->leading[1]);
    const auto domain = parse_number<std::uint32_t>(items->middle);
    if (!low || !high || !domain || *low > *high) return std::nullopt;
    return domain_record{*low, *high, *domain};
}

} // namespace vantrel::servers
