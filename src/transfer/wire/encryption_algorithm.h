#pragma once

#include "transfer/wire/vexa_key_header.h"

namespace vantrel {

/// One direction of a scrambled stream, or one datagram: consecutive calls continue one keystream. The key travels
/// in the clear, so this disguises traffic and keeps no secret.
class encryption_algorithm {
public:
    /// For the sender, with a fresh key header. None unless `cipher` is a scrambler.
    static std::optional<encryption_algorithm> handshake(cipher_type cipher);
    /// For the receiver, with the key header that `input` begins with. None when it is plain.
    static std::optional<encryption_algorithm> handshake(const_bytes input);

    const vexa_key_header& header() const { return header_; }

    /// `output` has room for all of `input`. It may be the same bytes, but must not overlap them otherwise.
    void encrypt(const_bytes input, mutable_bytes output);
    void decrypt(const_bytes input, mutable_bytes output);

private:
    /// The ring of key bytes, turned so that the byte at its position is the lowest of `front`.
    struct key_ring {
        std::uint64_t front = 0;
        std::uint64_t back = 0; ///< the one to four bytes that `front` has no room for
        unsigned back_bits = 0;

        std::uint8_t next_byte();
        std::uint64_t next_word();
    };

    explicit encryption_algorithm(const vexa_key_header& header);

    template <auto Combine>
    void apply(const_bytes input, mutable_bytes output);

    vexa_key_header header_;
    key_ring ring_;
};

} // namespace vantrel
