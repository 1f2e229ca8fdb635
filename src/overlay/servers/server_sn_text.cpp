#include "overlay/servers/server_sn_text.h"

#include "foundation/text/ascii.h"

#include <span>
#include <vector>

namespace vantrel {
namespace {

constexpr std::uint8_t highest_level = 4;
constexpr std::size_t least_addresses = 1;
constexpr std::size_t most_addresses = 2;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

/// The blank-separated words, without empty ones.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    for (const std::string_view word : split(text, ' '))
        if (!word.empty()) words.push_back(word);
    return words;
}

std::optional<overlay::ipport> address_of(std::string_view word) {
    const std::vector<std::string_view> parts = split(word, '.');
    if (parts.size() != 3) return std::nullopt;
    const auto ip = exact_number<std::uint32_t>(parts[0]);
    const auto port = exact_number<std::uint16_t>(parts[1]);
    const auto tcpport = exact_number<std::uint16_t>(parts[2]);
    if (!ip || !port || !tcpport) return std::nullopt;
    return overlay::ipport{*ip, *port, *tcpport};
}

/// The words of a netid in front of its addresses: the fields, the level, the peer id and the address count.
constexpr std::size_t netid_head_words = 4;

/// Reads a netid from the front of `words` and tells how many it took.
std::optional<overlay::netid> netid_of(std::span<const std::string_view> words, std::size_t& used) {
    if (words.size() < netid_head_words) return std::nullopt;
    overlay::netid id;
    for (const std::string_view piece : split(words[0], '.')) {
        const auto entry = exact_number<std::uint32_t>(piece);
        if (!entry) return std::nullopt;
        id.field.push_back(*entry);
    }
    const auto level = exact_number<std::uint8_t>(words[1]);
    if (!level || *level > highest_level) return std::nullopt;
    id.level = *level;
    id.peerid = std::string(words[2]);
    const auto count = exact_number<std::size_t>(words[3]);
    if (!count || *count < least_addresses || *count > most_addresses || words.size() < netid_head_words + *count)
        return std::nullopt;
    for (std::size_t index = 0; index < *count; ++index) {
        const auto address = address_of(words[netid_head_words + index]);
        if (!address) return std::nullopt;
        id.add_ipport(*address);
    }
    used = netid_head_words + *count;
    return id;
}

} // namespace

std::string server_sn_text(const overlay::netid& id) {
    std::string text;
    for (std::size_t index = 0; index < id.field.size(); ++index)
        text += (index > 0 ? "." : "") + std::to_string(id.field[index]);
    text += ' ' + std::to_string(id.level) + ' ' + id.peerid + ' ' + std::to_string(id.addresses.size()) + ' ';
    for (const overlay::ipport& address : id.addresses)
        text += std::to_string(address.ip) + '.' + std::to_string(address.port) + '.' +
                std::to_string(address.tcpport) + ' ';
    return text;
}

std::string relay_sn_text(const overlay::relaysninfo& info) {
    // The netid text ends with a blank already.
    return server_sn_text(info.relay_sn) + std::to_string(info.first_bigfieldid) + ' ' +
           std::to_string(info.second_bigfieldid);
}

std::string domain_text(const domain_record& record) {
    return std::to_string(record.low) + ' ' + std::to_string(record.high) + ' ' + std::to_string(record.domain);
}

std::optional<overlay::netid> read_server_sn_text(std::string_view text) {
    const std::vector<std::string_view> words = words_of(text);
    std::size_t used = 0;
    auto id = netid_of(words, used);
    if (!id || used != words.size()) return std::nullopt;
    return id;
}

std::optional<overlay::relaysninfo> read_relay_sn_text(std::string_view text) {
    const std::vector<std::string_view> words = words_of(text);
    std::size_t used = 0;
    auto id = netid_of(words, used);
    if (!id || words.size() != used + 2) return std::nullopt;
    const auto first = exact_number<std::uint32_t>(words[used]);
    const auto second = exact_number<std::uint32_t>(words[used + 1]);
    if (!first || !second) return std::nullopt;
    overlay::relaysninfo info;
    info.relay_sn = std::move(*id);
    info.first_bigfieldid = *first;
    info.second_bigfieldid = *second;
    return info;
}

std::optional<domain_record> read_domain_text(std::string_view text) {
    const std::vector<std::string_view> words = words_of(text);
    if (words.size() != 3) return std::nullopt;
    const auto low = exact_number<std::uint32_t>(words[0]);
    const auto high = exact_number<std::uint32_t>(words[1]);
    const auto domain = exact_number<std::uint32_t>(words[2]);
    if (!low || !high || !domain) return std::nullopt;
    return domain_record{*low, *high, *domain};
}

} // namespace vantrel
