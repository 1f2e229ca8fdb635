#include "transfer/wire/peer_descriptor.h"

#include "foundation/bencoding/codec.h"
#include "foundation/text/ascii.h"

namespace vantrel {
namespace {

constexpr std::string_view field_separator = ".";

} // namespace

std::string field_id_to_text(std::span<const std::uint32_t> field_id) {
    std::string text;
    for (const std::uint32_t field : field_id) {
        if (!text.empty()) text += field_separator;
        text += std::to_string(field);
    }
    return text;
}

std::vector<std::uint32_t> field_id_from_text(std::string_view text) {
    std::vector<std::uint32_t> field_id;
    for (const std::string& piece : split_string(text, field_separator))
        field_id.push_back(static_cast<std::uint32_t>(decimal_prefix(piece)));
    return field_id;
}

peer_descriptor::peer_descriptor(std::string peer_id, std::vector<std::uint32_t> field_id, std::uint8_t level,
                                 std::string ip, std::uint16_t tcp_port, std::uint16_t udp_port,
                                 std::uint32_t capability)
    : peer_id_(std::move(peer_id)),
      field_id_(std::move(field_id)),
      level_(level),
      ip_(std::move(ip)),
      tcp_port_(tcp_port),
      udp_port_(udp_port),
      capability_(capability) {}

peer_descriptor::peer_descriptor(std::string_view text) {
    bencoding::var record = bencoding::decode(text).value;
    peer_id_ = record[peer_key::peer_id].as_string();
    field_id_ = field_id_from_text(record[peer_key::field_id].as_string());
    level_ = static_cast<std::uint8_t>(record[peer_key::level].as_int());
    ip_ = record[peer_key::ip].as_string();
    tcp_port_ = static_cast<std::uint16_t>(record[peer_key::tcp_port].as_int());
    udp_port_ = static_cast<std::uint16_t>(record[peer_key::udp_port].as_int());
    capability_ = static_cast<std::uint32_t>(record[peer_key::capability].as_int());
}

std::string peer_descriptor::to_text() const {
    return bencoding::encode(bencoding::var::dict{
        {peer_key::peer_id, peer_id_},
        {peer_key::field_id, field_id_to_text(field_id_)},
        {peer_key::level, level_},
        {peer_key::ip, ip_},
        {peer_key::tcp_port, tcp_port_},
        {peer_key::udp_port, udp_port_},
        {peer_key::capability, capability_},
    });
}

} // namespace vantrel
