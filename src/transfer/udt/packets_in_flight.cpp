#include "transfer/udt/packets_in_flight.h"

namespace vantrel {
namespace {

// Enough for the usual flight, so that the index seldom grows on the sending path.
constexpr std::size_t usual_flight = 1024;

} // namespace

packets_in_flight::packets_in_flight(std::uint32_t header_room) : pool_(header_room) {}

// Sized by the first packet, not at construction: a connection that never opens, such as a stranger's request makes,
// then costs no index, whose buckets are 8 KiB.
udt_send_buff_item& packets_in_flight::add(seq32 sequence) {
    if (by_sequence_.bucket_count() < usual_flight) by_sequence_.reserve(usual_flight);
    const auto item = pool_.take_back(items_);
    item->sequence = sequence;
    if (spare_nodes_.empty()) {
        by_sequence_.insert_or_assign(sequence.value, item);
    } else {
        index::node_type node = std::move(spare_nodes_.back());
        spare_nodes_.pop_back();
        node.key() = sequence.value;
        node.mapped() = item;
        const auto placed = by_sequence_.insert(std::move(node));
        if (!placed.inserted) placed.position->second = item;
    }
    return *item;
}

std::optional<packets_in_flight::released> packets_in_flight::release(seq32 sequence) {
    index::node_type node = by_sequence_.extract(sequence.value);
    if (!node) return std::nullopt;
    const auto item = node.mapped();
    const released result{.resent = item->retransmissions != 0, .last_send_tick = item->last_send_tick};
    pool_.give_back(items_, item);
    spare_nodes_.push_back(std::move(node));
    return result;
}

void packets_in_flight::clear() {
    by_sequence_.clear();
    spare_nodes_.clear();
    items_.clear();
    pool_.release();
}

} // namespace vantrel
