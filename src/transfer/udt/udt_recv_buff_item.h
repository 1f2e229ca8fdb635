#pragma once

#include "foundation/base/bytes.h"
#include "transfer/wire/seq32.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vantrel {

/// One received payload, copied out of its datagram, and how much of it has been read.
class udt_recv_buff_item {
public:
    udt_recv_buff_item() = default;
    udt_recv_buff_item(seq32 sequence, const_bytes bytes, std::uint32_t packet_sequence) {
        assign(sequence, bytes, packet_sequence);
    }

    /// Reuses the buffer when it is large enough.
    void assign(seq32 sequence, const_bytes bytes, std::uint32_t packet_sequence);
    /// Copies from the read position and moves past what it copied.
    std::uint32_t read(mutable_bytes into);
    /// Moves past up to `count` bytes without copying them.
    void skip(std::uint32_t count) { read_ += std::min(count, left()); }

    std::uint32_t length() const { return length_; }
    std::uint32_t left() const { return length_ - read_; }
    /// The bytes not yet read.
    const_bytes unread() const { return const_bytes(buffer_).subspan(read_, left()); }
    seq32 sequence() const { return sequence_; }
    /// The sequence that follows the payload.
    seq32 end() const { return sequence_ + length_; }
    std::uint32_t packet_sequence() const { return packet_sequence_; }

private:
    std::vector<std::uint8_t> buffer_; ///< grows, never shrinks
    std::uint32_t length_ = 0;
    std::uint32_t read_ = 0;
    seq32 sequence_;
    std::uint32_t packet_sequence_ = 0;
};

} // namespace vantrel
