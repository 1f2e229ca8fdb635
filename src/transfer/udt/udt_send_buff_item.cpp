#include "transfer/udt/udt_send_buff_item.h"

#include <algorithm>

namespace vantrel {

udt_send_buff_item::udt_send_buff_item(std::uint32_t header_room, std::uint32_t capacity)
    : buffer_(std::max(capacity, header_room)), capacity_(size32(buffer_)), header_room_(header_room) {}

void udt_send_buff_item::clear() {
    length_ = 0;
    last_send_tick = 0;
    retransmissions = 0;
    duplicates = 0;
    mark = resend_mark::none;
    small_window = false;
    sequence = seq32();
    packet_sequence = 0;
}

std::uint32_t udt_send_buff_item::append(const_bytes bytes) {
    const std::uint32_t copied = copy_bytes(mutable_bytes(buffer_).subspan(header_room_ + length_), bytes);
    length_ += copied;
    return copied;
}

void udt_send_buff_item::truncate(std::uint32_t length) {
    length_ = std::min(length_, length);
}

send_item_list::iterator send_item_pool::take(send_item_list& list, send_item_list::const_iterator where) {
    if (free_.empty()) return list.emplace(where, header_room_, capacity_);
    list.splice(where, free_, free_.begin());
    return std::prev(list.erase(where, where));
}

void send_item_pool::give_back(send_item_list& list, send_item_list::const_iterator item) {
    auto mutable_item = list.erase(item, item);
    mutable_item->clear();
    free_.splice(free_.begin(), list, mutable_item);
}

void send_item_pool::give_back_all(send_item_list& list) {
    for (udt_send_buff_item& item : list) item.clear();
    free_.splice(free_.begin(), list);
}

} // namespace vantrel
