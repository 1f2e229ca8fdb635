#include "traversal/relay/relayed_packet_channel.h"

#include "transfer/runtime/transfer_layer_lock.h"

#include <mutex>

namespace vantrel {

void relayed_packet_channel::file_packet_routes(const connection_key& key) {
    syn_route_.file(key, *this);
    reset_route_.file(key, *this);
    ack_route_.file(key, *this);
    data_route_.file(key, *this);
    keepalive_route_.file(key, *this);
    ping_route_.file(key, *this);
}

void relayed_packet_channel::withdraw_packet_routes() {
    syn_route_.withdraw();
    reset_route_.withdraw();
    ack_route_.withdraw();
    data_route_.withdraw();
    keepalive_route_.withdraw();
    ping_route_.withdraw();
}

void relayed_packet_channel::deliver(const udt_cmd& packet) {
    const std::scoped_lock held(transfer_layer_lock());
    if (state() != channel_state::open) return;
    carried_ = true;
    if (packet_channel_event_handler* handler = event_handler()) handler->on_packet(packet, *this);
}

void relayed_packet_channel::handle(ip_endpoint /*sender*/, const udt_cmd_syn& packet) {
    deliver(packet);
}
void relayed_packet_channel::handle(ip_endpoint /*sender*/, const udt_cmd_reset& packet) {
    deliver(packet);
}
void relayed_packet_channel::handle(ip_endpoint /*sender*/, const udt_cmd_ack& packet) {
    deliver(packet);
}
void relayed_packet_channel::handle(ip_endpoint /*sender*/, const udt_cmd_data& packet) {
    deliver(packet);
}
void relayed_packet_channel::handle(ip_endpoint /*sender*/, const udt_cmd_keepalive& packet) {
    deliver(packet);
}
void relayed_packet_channel::handle(ip_endpoint /*sender*/, const ping_command& packet) {
    deliver(packet);
}

} // namespace vantrel
