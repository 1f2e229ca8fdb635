#include "traversal/relay/udp_relay_packet_channel.h"

#include "transfer/runtime/local_node.h"
#include "transfer/runtime/ptl_stat.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/wire/peer_descriptor.h"
#include "traversal/direct/result_code.h"
#include "traversal/wire/relay_commands.h"

#include <mutex>
#include <string>

namespace vantrel {
namespace {

std::uint32_t capability_bits(const net_address& peer) {
    return (peer.behind_nat ? 1U : 0U) | (peer.directly_reachable ? 2U : 0U);
}

} // namespace

udp_relay_packet_channel::udp_relay_packet_channel(net_address relayer, net_address target, std::uint32_t relay_seq)
    : target_(std::move(target)),
      relayer_(std::move(relayer)),
      relay_seq_(relay_seq),
      key_{.own_id = transfer_layer_registry::next_udt_conn_id(),
           .peer_id = 0,
           .peer_ip = relayer_.ipv4(),
           .peer_tag = peer_id_hash(relayer_.peer_id)} {}

udp_relay_packet_channel::~udp_relay_packet_channel() {
    close();
}

void udp_relay_packet_channel::open() {
    const auto held = hold_transfer_layer_lock();
    if (state() == channel_state::opening || state() == channel_state::open) return;
    set_state(channel_state::opening);
    answer_route_.file(key_.own_id, *this);
    ptl_stat::instance().add(counter::active_relay_request_all);
    request();
}

void udp_relay_packet_channel::close() {
    const auto held = hold_transfer_layer_lock();
    answer_route_.withdraw();
    withdraw_packet_routes();
    udt_timer::kill_timers(*this);
    set_state(channel_state::closed);
}

void udp_relay_packet_channel::send_raw(const_bytes datagram) {
    const auto held = hold_transfer_layer_lock();
    send_udp_packet(relayer_endpoint(), datagram, cipher_type::plain);
}

void udp_relay_packet_channel::send_cmd(udt_cmd& packet) {
    const auto held = hold_transfer_layer_lock();
    packet.sender_tag = local_sender_tag();
    packet.receiver_conn_id = 0;
    packet.sender_conn_id = key_.own_id;
    send_udt_cmd(packet, relayer_endpoint(), cipher_type::plain);
}

void udp_relay_packet_channel::request() {
    if (++requests_ >= failing_attempt) return fail(static_cast<std::uint32_t>(udt_result::relay_channel_failed));
    const udt_relay_request request(relay_seq_, key_.own_id, local_peer_id(), target_.peer_id,
                                    field_id_to_text(target_.field_id), target_.level, target_.ipv4().network_order(),
                                    target_.udp_port, capability_bits(target_));
    send_plain_extra_cmd(request, relayer_endpoint());
    udt_timer::set_timer(request_interval, *this, timer_id::relay_search);
}

void udp_relay_packet_channel::on_timer(timer_id id) {
    const auto held = hold_transfer_layer_lock();
    if (id == timer_id::relay_search && state() == channel_state::opening) request();
}

void udp_relay_packet_channel::fail(std::uint32_t code) {
    answer_route_.withdraw();
    withdraw_packet_routes();
    udt_timer::kill_timers(*this);
    set_state(channel_state::failed);
    if (packet_channel_event_handler* handler = event_handler()) handler->on_state_change(code, *this);
}

// Anyone else could open the path with a forged yes, or fail it with a forged no.
void udp_relay_packet_channel::handle(ip_endpoint sender, const udt_relay_request_response& answer) {
    const auto held = hold_transfer_layer_lock();
    if (state() != channel_state::opening || sender != relayer_endpoint()) return;
    udt_timer::kill_timer(*this, timer_id::relay_search);
    if (answer.result != udt_relay_request_response::relay_open) return fail(answer.result);
    answer_route_.withdraw();
    ptl_stat::instance().add(counter::active_relay_request_succ);
    set_state(channel_state::open);
    file_packet_routes(key_);
    if (packet_channel_event_handler* handler = event_handler()) handler->on_ready(*this);
}

} // namespace vantrel
