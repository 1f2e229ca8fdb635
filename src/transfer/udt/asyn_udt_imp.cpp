#include "transfer/udt/asyn_udt_imp.h"

#include "platform/clock.h"
#include "transfer/runtime/udp_sender.h"

namespace vantrel {

// The path is the first base, so it exists when the core is given it.
asyn_udt_imp::asyn_udt_imp(cipher_type scrambler)
    : udt_stream_core(static_cast<udt_stream_path&>(*this)), scrambler_(scrambler) {}

asyn_udt_imp::~asyn_udt_imp() {
    const std::scoped_lock hold(transfer_layer_lock());
    close();
    udt_timer::kill_timers(*this);
    syn_route_.withdraw();
    reset_route_.withdraw();
    ack_route_.withdraw();
    data_route_.withdraw();
    keepalive_route_.withdraw();
}

void asyn_udt_imp::connect(ip_endpoint peer, std::string_view peer_id, std::uint16_t peer_conn_id) {
    if (state() != udt_state::idle) return;
    const connection_key key{.own_id = transfer_layer_registry::next_udt_conn_id(),
                             .peer_id = peer_conn_id,
                             .peer_ip = peer.ip,
                             .peer_tag = peer_id_hash(peer_id)};
    connect_with_key(peer, transfer_layer_registry::next_initial_sequence(), receive_space, key);
}

void asyn_udt_imp::connect_with_key(ip_endpoint peer, seq32 initial_sequence, std::uint32_t receive_window,
                                    const connection_key& key) {
    if (state() != udt_state::idle) return;
    peer_ = peer;
    key_ = key;
    file_handlers();
    open_active(initial_sequence, receive_window);
}

// The request's receiver id, 0 for a first request, becomes this side's id, so that repeats of the request find
// this engine.
void asyn_udt_imp::accept(ip_endpoint peer, const udt_cmd_syn& request) {
    if (state() != udt_state::idle) return;
    peer_ = peer;
    key_ = connection_key::of(request, peer.ip);
    file_handlers();
    open_passive(transfer_layer_registry::next_initial_sequence(), request);
}

void asyn_udt_imp::close() {
    const std::scoped_lock hold(transfer_layer_lock());
    close_stream();
}

void asyn_udt_imp::file_handlers() {
    local_tag_ = local_sender_tag();
    syn_route_.file(key_, *this);
    reset_route_.file(key_, *this);
    ack_route_.file(key_, *this);
    data_route_.file(key_, *this);
    keepalive_route_.file(key_, *this);
}

void asyn_udt_imp::handle(ip_endpoint /*sender*/, const udt_cmd_syn& syn) {
    on_syn(syn);
}

void asyn_udt_imp::handle(ip_endpoint /*sender*/, const udt_cmd_reset& /*reset*/) {
    on_reset();
}

void asyn_udt_imp::handle(ip_endpoint /*sender*/, const udt_cmd_ack& ack) {
    on_ack(ack);
}

// A NAT may give the peer a new port on the way; its data shows where it is now.
void asyn_udt_imp::handle(ip_endpoint sender, const udt_cmd_data& data) {
    peer_.port = sender.port;
    on_data(data);
}

void asyn_udt_imp::handle(ip_endpoint /*sender*/, const udt_cmd_keepalive& /*keepalive*/) {
    on_keepalive();
}

void asyn_udt_imp::send_control(udt_cmd& packet) {
    packet.sender_conn_id = key_.own_id;
    packet.receiver_conn_id = key_.peer_id;
    send_udt_cmd(packet, peer_, scrambler_);
}

// The header and fields go into the room in front of the payload, and the item is sent as it lies.
void asyn_udt_imp::send_data(udt_send_buff_item& item, udt_cmd_data& fields) {
    fields.sender_conn_id = key_.own_id;
    fields.receiver_conn_id = key_.peer_id;
    fields.encode(item.header(), local_tag_);
    send_udp_packet(peer_, item.datagram(), scrambler_);
}

bool asyn_udt_imp::is_lost(const udt_send_buff_item& item, std::chrono::milliseconds rto) {
    return std::chrono::milliseconds(platform::tick_count() - item.last_send_tick) > 2 * rto + loss_margin;
}

void asyn_udt_imp::on_closed() {
    syn_route_.withdraw();
}

} // namespace vantrel
