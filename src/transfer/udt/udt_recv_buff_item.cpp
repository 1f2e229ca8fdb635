#include "transfer/udt/udt_recv_buff_item.h"

namespace vantrel {

void udt_recv_buff_item::assign(seq32 sequence, const_bytes bytes, std::uint32_t packet_sequence) {
    if (bytes.size() > buffer_.size()) buffer_.resize(bytes.size());
    length_ = copy_bytes(buffer_, bytes);
    read_ = 0;
    sequence_ = sequence;
    packet_sequence_ = packet_sequence;
}

std::uint32_t udt_recv_buff_item::read(mutable_bytes into) {
    const std::uint32_t copied = copy_bytes(into, unread());
    read_ += copied;
    return copied;
}

} // namespace vantrel
