/*
 * Sorts a channel 80 datagram into one of four packet kinds by its length and by which ids are
 * zero, and writes headers back in the same little-endian layout.
 */
#include "overlay/session/session_packet.h"

#include "foundation/base/little_endian.h"

namespace vantrel {

std::optional<session_packet> read_session_packet(const_bytes datagram) {
    if (datagram.size() < session_header::wire_size) return std::nullopt;
    if (load_little_endian<std::uint32_t>(datagram) != session_magic) return std::nullopt;
    const session_header header{.a = load_little_endian<std::uint32_t>(datagram.subspan(4)),
                                .b = load_little_endian<std::uint32_t>(datagram.subspan(8)),
                                .c = load_little_endian<std::uint32_t>(datagram.subspan(12))};
    // Length alone decides this: 17 bytes make a data packet with a one-byte payload, whatever the
    // ids are. The payload is a view into `datagram`, so the packet must not outlive those bytes.
    if (datagram.size() > session_header::wire_size)
        return session_packet{session_packet_kind::data, header, datagram.subspan(session_header::wire_size)};

    // A bare header is told apart by which ids it names; one that names neither still acknowledges request c.
    session_packet_kind kind = session_packet_kind::acknowledgement;
    // With a = 0 and b = 101 this is a close; a = 101 and b = 0 is a connect; two nonzero ids stay
    // an acknowledgement.
    if (header.a == 0 && header.b != 0) kind = session_packet_kind::close;
    if (header.a != 0 && header.b == 0) kind = session_packet_kind::connect;
    return session_packet{kind, header, {}};
}

// `to` needs room for 16 bytes, since the last store starts at offset 12.
void write_session_header(mutable_bytes to, session_header header) {
    store_little_endian(to, session_magic);
    store_little_endian(to.subspan(4), header.a);
    store_little_endian(to.subspan(8), header.b);
    store_little_endian(to.subspan(12), header.c);
}

session_header_bytes session_header_image(session_header header) {
    session_header_bytes image{};
    write_session_header(image, header);
    return image;
}

} // namespace vantrel
