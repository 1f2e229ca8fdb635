#include "overlay/wire/server_sn_command.h"

#include "foundation/text/conversions.h"

#include <array>
#include <bit>

namespace vantrel {
namespace {

/// What a nested address's size field says.
constexpr std::uint32_t nested_address_size = 8;
/// Size prefix, IPv4, UDP port, TCP port.
constexpr std::uint32_t nested_address_wire_size = 4 + 4 + 2 + 2;

void append_number_line(std::string& out, std::string_view label, std::uint32_t value) {
    out.append(label).append(std::to_string(value)).push_back('\n');
}

template <class Command>
std::unique_ptr<SsnBaseCmd> decode_as(const_bytes bytes) {
    auto command = std::make_unique<Command>();
    try {
        command->decode(bytes);
    } catch (const codec_error&) {
        command->ended_early = true;
    }
    return command;
}

} // namespace

std::uint32_t SsnBaseCmd::encode(mutable_bytes buffer) {
    length = id_size + body_size();
    byte_writer out(buffer);
    out.write_u32(version);
    out.write_u32(sequence);
    out.write_u32(length);
    out.write(id);
    encode_body(out);
    return size32(out.passed());
}

void SsnBaseCmd::decode(const_bytes bytes) {
    byte_reader in(bytes);
    version = in.read_u32();
    sequence = in.read_u32();
    length = in.read_u32();
    id = in.read<server_sn_command_id>();
    decode_body(in);
}

void field_kind<overlay::netid>::write(byte_writer& out, const overlay::netid& id) {
    out.write_u32(static_cast<std::uint32_t>(id.encoded_size()));
    out.write_u32(size32(id.field));
    for (const std::uint32_t entry : id.field) out.write_u32(entry);
    out.write_u8(id.level);
    out.write_string(id.peerid);
    out.write_u32(size32(id.addresses));
    for (const overlay::ipport& address : id.addresses) {
        out.write_u32(nested_address_size);
        // Network order: the bytes go out as they stand in memory.
        out.write_bytes(std::bit_cast<std::array<std::uint8_t, 4>>(address.ip));
        out.write_u16(address.port);
        out.write_u16(address.tcpport);
    }
}

void field_kind<overlay::netid>::read(byte_reader& in, overlay::netid& id) {
    in.read_u32(); // the size of what follows
    const std::uint32_t field_count = in.read_u32();
    if (field_count > in.current().size() / 4) throw codec_error("buffer is insufficient to read!");
    id.field.clear();
    for (std::uint32_t index = 0; index < field_count; ++index) id.field.push_back(in.read_u32());
    id.level = in.read_u8();
    id.peerid = in.read_string();
    const std::uint32_t address_count = in.read_u32();
    if (address_count > in.current().size() / nested_address_wire_size)
        throw codec_error("buffer is insufficient to read!");
    id.clear_ipports();
    for (std::uint32_t index = 0; index < address_count; ++index) {
        in.read_u32(); // the nested address's size
        overlay::ipport address;
        std::array<std::uint8_t, 4> ip{};
        std::ranges::copy(in.take(ip.size()), ip.begin());
        address.ip = std::bit_cast<std::uint32_t>(ip);
        address.port = in.read_u16();
        address.tcpport = in.read_u16();
        id.add_ipport(address);
    }
}

void field_kind<domain_record>::write(byte_writer& out, const domain_record& record) {
    out.write_u32(12);
    out.write_u32(record.low);
    out.write_u32(record.high);
    out.write_u32(record.domain);
}

void field_kind<domain_record>::read(byte_reader& in, domain_record& record) {
    in.read_u32(); // the size of what follows
    record.low = in.read_u32();
    record.high = in.read_u32();
    record.domain = in.read_u32();
}

void field_kind<overlay::relaysninfo>::write(byte_writer& out, const overlay::relaysninfo& info) {
    out.write_u32(size(info) - 4);
    field_kind<overlay::netid>::write(out, info.relay_sn);
    out.write_u32(info.first_bigfieldid);
    out.write_u32(info.second_bigfieldid);
}

void field_kind<overlay::relaysninfo>::read(byte_reader& in, overlay::relaysninfo& info) {
    in.read_u32(); // the size of what follows
    field_kind<overlay::netid>::read(in, info.relay_sn);
    info.first_bigfieldid = in.read_u32();
    info.second_bigfieldid = in.read_u32();
}

std::string dump(const domain_record& record) {
    return '[' + std::to_string(record.low) + '-' + std::to_string(record.high) + "], " + std::to_string(record.domain);
}

void commandsessionpacked::dump(std::string& out) const {
    out.append("data len:").append(std::to_string(data.size())).push_back('\n');
    out.append("data in hex: ").append(bytes_to_hex(bytes_of(data))).push_back('\n');
}

void commandgetconfigresp::dump(std::string& out) const {
    append_number_line(out, "m_result = ", result);
    append_number_line(out, "m_serversn_version = ", serversn_version);
    field_kind<std::vector<overlay::netid>>::dump(out, "m_serversn_list", serversn_list);
    field_kind<std::vector<domain_record>>::dump(out, "m_serversn_domain", serversn_domain);
    append_number_line(out, "m_relaysn_version = ", relaysn_version);
    field_kind<std::vector<overlay::relaysninfo>>::dump(out, "m_relaysn_list", relaysn_list);
    field_kind<std::vector<domain_record>>::dump(out, "m_relaysn_domain", relaysn_domain);
}

void commandlogin::dump(std::string& out) const {
    out.append("m_netid:").append(overlay::dump(netid)).push_back('\n');
    append_number_line(out, "m_serversn_version:", serversn_version);
    append_number_line(out, "m_relaysn_version:", relaysn_version);
}

void commandlogout::dump(std::string& out) const {
    out.append("m_netid:").append(overlay::dump(netid)).push_back('\n');
}

void commandgetaddressbyhostnameresp::dump(std::string& out) const {
    append_number_line(out, "m_result = ", result);
    out.append("m_netidList: \n");
    for (const overlay::netid& entry : netid_list) out.append(overlay::dump(entry)).push_back('\n');
}

std::optional<server_sn_command_id> peek_server_sn_command_id(const_bytes bytes) {
    if (bytes.size() < SsnBaseCmd::header_size) return std::nullopt;
    return load_little_endian<server_sn_command_id>(bytes.subspan(SsnBaseCmd::prefix_size));
}

std::unique_ptr<SsnBaseCmd> make_server_sn_command(const_bytes bytes) {
    const auto id = peek_server_sn_command_id(bytes);
    if (!id) return nullptr;
    switch (*id) {
    case server_sn_command_id::session_packed: return decode_as<commandsessionpacked>(bytes);
    case server_sn_command_id::get_config_resp: return decode_as<commandgetconfigresp>(bytes);
    case server_sn_command_id::config_update: return decode_as<commandconfigupdate>(bytes);
    case server_sn_command_id::get_address_by_host_name_resp: return decode_as<commandgetaddressbyhostnameresp>(bytes);
    default: return nullptr;
    }
}

std::unique_ptr<SsnBaseCmd> make_command_from_node(const_bytes bytes) {
    const auto id = peek_server_sn_command_id(bytes);
    if (!id) return nullptr;
    switch (*id) {
    case server_sn_command_id::session_packed: return decode_as<commandsessionpacked>(bytes);
    case server_sn_command_id::get_config: return decode_as<commandgetconfig>(bytes);
    case server_sn_command_id::login: return decode_as<commandlogin>(bytes);
    case server_sn_command_id::logout: return decode_as<commandlogout>(bytes);
    case server_sn_command_id::keepalive: return decode_as<commandkeepalive>(bytes);
    default: return nullptr;
    }
}

std::vector<std::uint8_t> encode_server_sn_command(SsnBaseCmd& command) {
    std::vector<std::uint8_t> bytes(command.size());
    command.encode(bytes);
    return bytes;
}

} // namespace vantrel
