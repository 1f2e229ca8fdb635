#pragma once

#include "transfer/runtime/udp_socket.h"

namespace vantrel {

/// The receiver of channel 8080: decodes each datagram by its family and id, and routes it through the registry.
/// What it cannot decode it drops without a word.
class udp_data_handler_imp final : public iudp_data_handler {
public:
    /// Receiver thread, channel-table lock held; takes the transfer-layer lock.
    void on_datagram(ip_endpoint sender, udp_channel channel, const_bytes payload, cipher_type cipher) override;
    /// The transfer-layer lock.
    critical_section* datagram_lock() override;

    /// As `on_datagram`, for a caller that holds the transfer-layer lock and has counted the datagram.
    static void dispatch(ip_endpoint sender, const_bytes datagram, cipher_type cipher);
};

} // namespace vantrel
