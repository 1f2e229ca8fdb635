#pragma once

#include "transfer/udt/udt_send_buff_item.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantrel {

/// The data packets that have been sent and not yet acknowledged, each in its item, in the order of their last
/// sending, and found by their sequence. Once warmed up it allocates nothing: items come from a pool, and the index
/// reuses its nodes.
class packets_in_flight {
public:
    /// `header_room` is kept in front of every payload for the packet's header and fields.
    explicit packets_in_flight(std::uint32_t header_room);

    std::size_t size() const { return by_sequence_.size(); }
    bool empty() const { return by_sequence_.empty(); }
    std::uint32_t payload_capacity() const { return pool_.payload_capacity(); }

    /// A cleared item, last in the order, known by `sequence` from now on. The caller fills it and sends it.
    udt_send_buff_item& add(seq32 sequence);

    struct released {
        bool resent = false;
        std::uint32_t last_send_tick = 0;
    };
    /// Takes back the item of `sequence`, if it is in flight.
    std::optional<released> release(seq32 sequence);

    /// Moves every item last sent more than `timeout` before `now` to the end of the order, marked as resent by the
    /// timer and sent at `now`, and hands it to `resend`. The number of items resent.
    template <class Resend>
    std::size_t resend_overdue(std::uint32_t now, std::chrono::milliseconds timeout, Resend&& resend) {
        std::size_t resent = 0;
        // Each item resent goes to the end with an age of 0, so the walk stops at the latest when it meets one.
        while (!items_.empty() && now - items_.front().last_send_tick > timeout.count()) {
            items_.splice(items_.end(), items_, items_.begin());
            udt_send_buff_item& item = items_.back();
            item.duplicates = 0;
            ++item.retransmissions;
            item.last_send_tick = now;
            item.mark = udt_send_buff_item::resend_mark::by_timer;
            resend(std::as_const(item));
            ++resent;
        }
        return resent;
    }

    /// Frees every item, those in the pool too.
    void clear();

private:
    using index = std::unordered_map<std::uint32_t, send_item_list::iterator>;

    send_item_pool pool_;
    send_item_list items_;
    index by_sequence_;
    std::vector<index::node_type> spare_nodes_;
};

} // namespace vantrel
