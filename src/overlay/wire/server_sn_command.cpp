#include "overlay/wire/server_sn_command.h"

#include "foundation/text/conversions.h"

namespace vantrel {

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

void commandsessionpacked::dump(std::string& out) const {
    out.append("data len:").append(std::to_string(data.size())).push_back('\n');
    out.append("data in hex: ").append(bytes_to_hex(bytes_of(data))).push_back('\n');
}

} // namespace vantrel
