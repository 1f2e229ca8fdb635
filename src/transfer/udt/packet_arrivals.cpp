#include "transfer/udt/packet_arrivals.h"

namespace vantrel {

packet_arrivals::arrival packet_arrivals::classify(std::uint32_t packet_sequence) const {
    const std::uint32_t ahead = packet_sequence - first_missing_;
    if (ahead == 0) return arrival::next;
    // Numbers up to half the circle behind the first missing one are taken as behind it.
    if (static_cast<std::int32_t>(ahead) < 0) return arrival::repeated;
    if (ahead >= span) return arrival::too_far;
    return ahead < slots_.size() && slots_[ahead].arrived ? arrival::repeated : arrival::early;
}

void packet_arrivals::arrive(std::uint32_t packet_sequence, std::optional<udt_recv_buff_item> held) {
    const std::uint32_t ahead = packet_sequence - first_missing_;
    if (ahead >= span) return;
    if (ahead >= slots_.size()) slots_.resize(ahead + 1);
    slot& arrived = slots_[ahead];
    if (arrived.arrived) return;
    arrived.arrived = true;
    arrived.held = std::move(held);
}

} // namespace vantrel
