#pragma once

#include "transfer/udt/udt_recv_buff_item.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace vantrel {

/// Which of the peer's data packets have arrived, by their running number, from the first one still missing up to
/// `span` - 1 beyond it; what lies further on is refused, so the record stays small whatever the peer sends. A
/// receiver that delivers in order keeps early payloads here until the gap before them closes. The numbers wrap.
class packet_arrivals {
public:
    static constexpr std::uint32_t span = 500;

    enum class arrival {
        next,     ///< the first one missing
        early,    ///< new, beyond a gap
        repeated, ///< it has arrived before
        too_far,  ///< `span` or more beyond the first one missing
    };

    /// Packets are numbered from `first` on.
    explicit packet_arrivals(std::uint32_t first = 0) : first_missing_(first) {}

    arrival classify(std::uint32_t packet_sequence) const;

    /// Records a packet that is `next` or `early`, with the payload to hold until those before it have come, if any.
    void arrive(std::uint32_t packet_sequence, std::optional<udt_recv_buff_item> held = std::nullopt);

    /// Moves past every packet that has arrived in a row from the first one missing on, in order, and hands each
    /// held payload to `deliver`.
    template <class Deliver>
    void release(Deliver&& deliver) {
        while (!slots_.empty() && slots_.front().arrived) {
            if (std::optional<udt_recv_buff_item>& held = slots_.front().held; held.has_value())
                deliver(std::move(held).value());
            slots_.pop_front();
            ++first_missing_;
        }
    }

    std::uint32_t first_missing() const { return first_missing_; }

private:
    struct slot {
        bool arrived = false;
        std::optional<udt_recv_buff_item> held;
    };

    std::uint32_t first_missing_;
    std::deque<slot> slots_; ///< slot i stands for first_missing_ + i
};

} // namespace vantrel
