#include "transfer/wire/extra_cmd.h"

namespace vantrel {

std::uint32_t extra_cmd::encode(mutable_bytes buffer) const {
    byte_writer out(buffer);
    encode_header(out);
    encode_body(out);
    return size32(out.passed());
}

void extra_cmd::decode(const_bytes bytes) {
    byte_reader in(bytes);
    version = in.read_u16();
    id = in.read<command_id>();
    decode_body(in);
}

void extra_cmd::encode_header(byte_writer& out) const {
    out.write_u16(version);
    out.write(id);
}

} // namespace vantrel
