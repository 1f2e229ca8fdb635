// What both ends of a relayed path share: the stream's packets, routed to the path by its key while it is open.
#pragma once

#include "transfer/channels/packet_channel.h"
#include "transfer/runtime/connection_key.h"
#include "transfer/runtime/handler_receipt.h"
#include "transfer/runtime/udp_cmd_handler.h"
#include "transfer/wire/udt_cmd.h"

namespace vantrel {

/// A packet channel through a relayer. Once the path has filed its routes, the six packet kinds that arrive under its
/// key go to its event handler while it is open. Runs under the transfer-layer lock.
class relayed_packet_channel : public packet_channel,
                               public udp_cmd_handler<udt_cmd_syn>,
                               public udp_cmd_handler<udt_cmd_reset>,
                               public udp_cmd_handler<udt_cmd_ack>,
                               public udp_cmd_handler<udt_cmd_data>,
                               public udp_cmd_handler<udt_cmd_keepalive>,
                               public udp_cmd_handler<ping_command> {
public:
    void handle(ip_endpoint sender, const udt_cmd_syn& packet) final;
    void handle(ip_endpoint sender, const udt_cmd_reset& packet) final;
    void handle(ip_endpoint sender, const udt_cmd_ack& packet) final;
    void handle(ip_endpoint sender, const udt_cmd_data& packet) final;
    void handle(ip_endpoint sender, const udt_cmd_keepalive& packet) final;
    void handle(ip_endpoint sender, const ping_command& packet) final;

    /// Whether a packet has come through the path while it was open: whether the far end is there.
    bool carried() const { return carried_; }

protected:
    relayed_packet_channel() = default;

    /// Registers all six under `key`.
    void file_packet_routes(const connection_key& key);
    void withdraw_packet_routes();

private:
    void deliver(const udt_cmd& packet);

    handler_receipt<udt_cmd_syn> syn_route_;
    handler_receipt<udt_cmd_reset> reset_route_;
    handler_receipt<udt_cmd_ack> ack_route_;
    handler_receipt<udt_cmd_data> data_route_;
    handler_receipt<udt_cmd_keepalive> keepalive_route_;
    handler_receipt<ping_command> ping_route_;
    bool carried_ = false;
};

} // namespace vantrel
