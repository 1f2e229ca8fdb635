// The requester's side of a relayed path: a packet channel to a target through one relay peer, which the relayer
// opens on request.
#pragma once

#include "transfer/channels/packet_channel.h"
#include "transfer/runtime/connection_key.h"
#include "transfer/runtime/handler_receipt.h"
#include "transfer/runtime/udp_cmd_handler.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/net_address.h"
#include "transfer/wire/udt_cmd.h"
#include "traversal/relay/relayed_packet_channel.h"

#include <chrono>
#include <cstdint>

namespace vantrel {

struct udt_relay_request_response;

/// Asks the relayer every 3000 ms to open the path, four times at most, and is open once it says yes. Its packets
/// travel under its dummy port in place of connection ids, and the relayer's tag. Every entry point runs under the
/// transfer-layer lock: the relayer's answer and the packets on the receiver thread, the requests on the timer thread.
/// Events are the last thing each path does.
class udp_relay_packet_channel final : public relayed_packet_channel,
                                       public udp_cmd_handler<udt_relay_request_response>,
                                       private timer_handler {
public:
    static constexpr std::chrono::milliseconds request_interval{3000};
    /// The attempt that fails the channel instead of sending a request.
    static constexpr std::uint32_t failing_attempt = 5;

    /// `relay_seq` is the number of the manager whose path this is, which the target's side groups paths by.
    udp_relay_packet_channel(net_address relayer, net_address target, std::uint32_t relay_seq);
    /// Closes.
    ~udp_relay_packet_channel() override;

    /// Ignored while requesting or open; may fail before it returns.
    void open() override;
    void close() override;
    void send_raw(const_bytes datagram) override;
    void send_cmd(udt_cmd& packet) override;
    bool is_passive() const override { return false; }

    std::uint16_t dummy_port() const { return key_.own_id; }
    /// The key of its packets: {dummy port, 0, relayer's IPv4, relayer's tag}.
    const connection_key& key() const { return key_; }

    /// Taken only from the relayer's address, while requesting.
    void handle(ip_endpoint sender, const udt_relay_request_response& answer) override;
    using relayed_packet_channel::handle;

private:
    void on_timer(timer_id id) override;
    void request();
    /// Leaves nothing registered and no timer armed, then reports: touch nothing after.
    void fail(std::uint32_t code);
    ip_endpoint relayer_endpoint() const { return {relayer_.ipv4(), relayer_.udp_port}; }

    const net_address target_;
    const net_address relayer_;
    const std::uint32_t relay_seq_;
    const connection_key key_;
    std::uint32_t requests_ = 0;
    handler_receipt<udt_relay_request_response> answer_route_; ///< in the registry from the open to the answer
};

} // namespace vantrel
