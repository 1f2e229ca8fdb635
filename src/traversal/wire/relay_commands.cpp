#include "traversal/wire/relay_commands.h"

#include "foundation/net/ip_address.h"

#include <utility>

namespace vantrel {
namespace {

auto relayer_dict(auto& relayer) {
    return bencoded_dict{dict_entry{peer_key::peer_id, "peer_id", relayer.peer_id},
                         dict_entry{peer_key::ip, "ip", relayer.ip, dict_form::ipv4},
                         dict_entry{peer_key::udp_port, "udp_port", relayer.udp_port},
                         dict_entry{peer_key::capability, "capability", relayer.capability}};
}

template <class Relayer>
using relayer_kind = kind_of<decltype(relayer_dict(std::declval<Relayer&>()))>;

/// The shortest record: an empty string.
constexpr std::size_t least_record_size = count_prefix_size;

} // namespace

std::uint32_t field_kind<std::vector<relayer_info>>::size(const std::vector<relayer_info>& relayers) {
    std::uint32_t total = count_prefix_size;
    for (const relayer_info& relayer : relayers) total += relayer_kind<const relayer_info>::size(relayer_dict(relayer));
    return total;
}

void field_kind<std::vector<relayer_info>>::write(byte_writer& out, const std::vector<relayer_info>& relayers) {
    out.write_u32(size32(relayers));
    for (const relayer_info& relayer : relayers) relayer_kind<const relayer_info>::write(out, relayer_dict(relayer));
}

void field_kind<std::vector<relayer_info>>::read(byte_reader& in, std::vector<relayer_info>& relayers) {
    const std::uint32_t count = in.read_u32();
    if (count > in.current().size() / least_record_size) throw codec_error("buffer is insufficient to read!");
    std::vector<relayer_info> read(count);
    for (relayer_info& relayer : read) relayer_kind<relayer_info>::read(in, relayer_dict(relayer));
    relayers = std::move(read);
}

void field_kind<std::vector<relayer_info>>::dump(std::string& out, std::string_view name,
                                                 const std::vector<relayer_info>& relayers) {
    out.append(name).append(" = {|");
    for (const relayer_info& relayer : relayers) {
        out.append(relayer.peer_id)
            .append(" ")
            .append(std::to_string(dict_detail::ipv4_to_integer(relayer.ip)))
            .append(":")
            .append(std::to_string(relayer.udp_port))
            .append(" ")
            .append(std::to_string(relayer.capability))
            .append("|");
    }
    out.append("}\n");
}

void udt_relay_request::dump(std::string& out) const {
    dump_line(out, "relay_seq", std::to_string(relay_seq));
    dump_line(out, "requestor_dummy_port", std::to_string(requestor_dummy_port));
    dump_line(out, "requestor_peer_id", requestor_peer_id);
    dump_line(out, "remote_peer_id", remote_peer_id);
    dump_line(out, "remote_field_id", remote_field_id);
    dump_line(out, "remote_level", std::to_string(remote_level));
    dump_line(out, "remote_ip", ip_to_string(ip_address::from_network_order(remote_ip)));
    dump_line(out, "remote_port", std::to_string(remote_port));
    dump_line(out, "remote_capability", std::to_string(remote_capability));
}

} // namespace vantrel
