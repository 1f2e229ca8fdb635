#include "transfer/wire/udt_cmd.h"

namespace vantrel {

std::uint32_t peer_id_hash(std::string_view peer_id) {
    constexpr std::size_t hashed_characters = 16;
    constexpr std::uint32_t high_nibble = 0xF0000000;
    constexpr int fold_shift = 24;
    constexpr int step_shift = 4;

    std::uint32_t hash = 0;
    for (const char character : peer_id.substr(0, hashed_characters)) {
        // A character of 0x80 or more enters as a negative number, as where a char is signed.
        hash = (hash << step_shift) +
               static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(character)));
        if (const std::uint32_t high = hash & high_nibble; high != 0) hash ^= high >> fold_shift;
        hash &= ~high_nibble;
    }
    return hash;
}

std::uint32_t udt_cmd::encode(mutable_bytes buffer, std::uint32_t local_tag) const {
    byte_writer out(buffer);
    out.write_u16(version);
    out.write(id);
    out.write_u16(sender_conn_id);
    out.write_u16(receiver_conn_id);
    out.write_u32(sender_tag != 0 ? sender_tag : local_tag);
    encode_body(out);
    return size32(out.passed());
}

void udt_cmd::decode(const_bytes datagram) {
    byte_reader in(datagram);
    version = in.read_u16();
    id = in.read<packet_id>();
    sender_conn_id = in.read_u16();
    receiver_conn_id = in.read_u16();
    sender_tag = in.read_u32();
    decode_body(in);
}

} // namespace vantrel
