// The 16-byte header of the overlay's session packets on channel 80, and what kind of packet a datagram is.
#pragma once

#include "foundation/base/bytes.h"

#include <array>
#include <optional>

namespace vantrel {

inline constexpr std::uint32_t session_magic = 0x012E7180;

/// Ids of the sending and receiving socket and the request's sequence number; 0 is "none" in each.
struct session_header {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;

    static constexpr std::uint32_t wire_size = 16;

    friend bool operator==(const session_header&, const session_header&) = default;
};

using session_header_bytes = std::array<std::uint8_t, session_header::wire_size>;

enum class session_packet_kind {
    acknowledgement, ///< of the local request c: an accept or a data acknowledgement
    close,           ///< of the local socket b
    connect,         ///< from the peer's socket a
    data,            ///< for the local socket b
};

struct session_packet {
    session_packet_kind kind;
    session_header header;
    const_bytes payload; ///< empty unless data
};

/// Null unless the datagram holds a header with the magic.
std::optional<session_packet> read_session_packet(const_bytes datagram);

void write_session_header(mutable_bytes to, session_header header);
session_header_bytes session_header_image(session_header header);

} // namespace vantrel
