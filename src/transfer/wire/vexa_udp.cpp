#include "transfer/wire/vexa_udp.h"

#include "transfer/wire/encryption_algorithm.h"

namespace vantrel::vexa_udp {

const_bytes encode(cipher_type cipher, const_bytes datagram, mutable_bytes room) {
    auto scrambler = encryption_algorithm::handshake(cipher);
    if (!scrambler) return datagram;

    byte_writer out(room);
    out.write_bytes(scrambler->header().bytes());
    scrambler->encrypt(datagram, out.take(datagram.size()));
    return out.passed();
}

decoded decode(const_bytes received, mutable_bytes room) {
    auto scrambler = encryption_algorithm::handshake(received);
    if (!scrambler) return {cipher_type::plain, received};

    const const_bytes scrambled = received.subspan(scrambler->header().size());
    const mutable_bytes datagram = byte_writer(room).take(scrambled.size());
    scrambler->decrypt(scrambled, datagram);
    return {scrambler->header().cipher(), datagram};
}

} // namespace vantrel::vexa_udp
