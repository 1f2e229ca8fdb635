// Scrambling of whole datagrams, each with a key header of its own. A plain datagram is not copied: the result is
// then the input itself, and otherwise the front of `room`. Too little room throws codec_error.
#pragma once

#include "transfer/wire/byte_stream.h"
#include "transfer/wire/vexa_key_header.h"

namespace vantrel::vexa_udp {

/// A scrambled datagram is longer by at most this.
inline constexpr std::uint32_t max_overhead = vexa_key_header::max_size;

const_bytes encode(cipher_type cipher, const_bytes datagram, mutable_bytes room);

struct decoded {
    cipher_type cipher = cipher_type::plain;
    const_bytes datagram;
};

/// Whatever does not begin with a key header is plain.
decoded decode(const_bytes received, mutable_bytes room);

} // namespace vantrel::vexa_udp
