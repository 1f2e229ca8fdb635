#pragma once

#include "foundation/base/bytes.h"
#include "transfer/wire/seq32.h"

#include <cstdint>
#include <list>
#include <vector>

namespace vantrel {

/// One datagram's worth of payload to send. Room for the packet's header and fields lies in front of the payload, so
/// that the packet is encoded and sent from the item without a copy.
class udt_send_buff_item {
public:
    enum class resend_mark : std::uint8_t { none = 0, by_timer = 1, fast = 2 };

    udt_send_buff_item(std::uint32_t header_room, std::uint32_t capacity);

    /// Empties the payload and forgets every count and number.
    void clear();
    /// As many of `bytes` as fit behind the payload.
    std::uint32_t append(const_bytes bytes);
    /// Keeps the first `length` bytes of the payload.
    void truncate(std::uint32_t length);

    bool full() const { return capacity_ - length_ == header_room_; }
    std::uint32_t payload_capacity() const { return capacity_ - header_room_; }
    std::uint32_t length() const { return length_; }
    const_bytes payload() const { return const_bytes(buffer_).subspan(header_room_, length_); }
    /// Where the header and fields go.
    mutable_bytes header() { return mutable_bytes(buffer_).first(header_room_); }
    const_bytes header() const { return const_bytes(buffer_).first(header_room_); }
    /// Header room and payload, as one datagram.
    const_bytes datagram() const { return const_bytes(buffer_).first(header_room_ + length_); }

    std::uint32_t last_send_tick = 0;
    std::uint32_t retransmissions = 0;
    std::uint32_t duplicates = 0;
    resend_mark mark = resend_mark::none;
    /// Sent while the congestion window was small, so that its round trip says little about a queue.
    bool small_window = false;
    seq32 sequence;
    std::uint32_t packet_sequence = 0;

private:
    std::vector<std::uint8_t> buffer_;
    std::uint32_t capacity_;
    std::uint32_t header_room_;
    std::uint32_t length_ = 0;
};

/// Items move between lists by splicing, which allocates nothing.
using send_item_list = std::list<udt_send_buff_item>;

/// The cleared items of one engine. An item is made only when the pool is empty, and freed only with the pool.
class send_item_pool {
public:
    /// A datagram of the engines is at most this.
    static constexpr std::uint32_t default_capacity = 1400;

    explicit send_item_pool(std::uint32_t header_room, std::uint32_t capacity = default_capacity)
        : header_room_(header_room), capacity_(capacity) {}

    /// Moves a cleared item into `list` in front of `where`, and gives its position.
    send_item_list::iterator take(send_item_list& list, send_item_list::const_iterator where);
    send_item_list::iterator take_back(send_item_list& list) { return take(list, list.end()); }
    /// Clears the item and keeps it for the next `take`.
    void give_back(send_item_list& list, send_item_list::const_iterator item);
    void give_back_all(send_item_list& list);
    /// Frees the items that the pool holds.
    void release() { free_.clear(); }

    std::size_t size() const { return free_.size(); }
    std::uint32_t payload_capacity() const { return capacity_ - header_room_; }

private:
    std::uint32_t header_room_;
    std::uint32_t capacity_;
    send_item_list free_;
};

} // namespace vantrel
