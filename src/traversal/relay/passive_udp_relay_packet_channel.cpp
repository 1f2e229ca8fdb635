#include "traversal/relay/passive_udp_relay_packet_channel.h"

#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/wire/relay_commands.h"

#include <algorithm>
#include <mutex>
#include <ranges>

namespace vantrel {
passive_udp_relay_packet_channel::passive_udp_relay_packet_channel(packet_channel_event_handler* handler) {
    set_event_handler(handler);
}

passive_udp_relay_packet_channel::~passive_udp_relay_packet_channel() {
    close();
}

void passive_udp_relay_packet_channel::open() {
    const auto held = hold_transfer_layer_lock();
    if (state() == channel_state::opening || state() == channel_state::open) return;
    set_state(channel_state::opening);
}

void passive_udp_relay_packet_channel::close() {
    const auto held = hold_transfer_layer_lock();
    if (state() == channel_state::closed) return;
    set_state(channel_state::closed);
    withdraw_packet_routes();
}

void passive_udp_relay_packet_channel::send_raw(const_bytes datagram) {
    const auto held = hold_transfer_layer_lock();
    send_udp_packet(relayer_endpoint(), datagram, cipher_type::plain);
}

void passive_udp_relay_packet_channel::send_cmd(udt_cmd& packet) {
    const auto held = hold_transfer_layer_lock();
    packet.sender_tag = local_sender_tag();
    packet.sender_conn_id = 0;
    packet.receiver_conn_id = key_.peer_id;
    send_udt_cmd(packet, relayer_endpoint(), cipher_type::plain);
}

// Once open, a command from another address would turn the path, and the stream's data, towards its sender.
void passive_udp_relay_packet_channel::handle(ip_endpoint sender, const udt_relay_command& command) {
    const auto held = hold_transfer_layer_lock();
    if (state() != channel_state::opening && state() != channel_state::open) return;
    if (state() == channel_state::open && sender != relayer_endpoint()) return;
    key_ = {.own_id = 0,
            .peer_id = command.relayer_dummy_port,
            .peer_ip = sender.ip,
            .peer_tag = peer_id_hash(command.relayer_peer_id)};
    requester_peer_id_ = command.requestor_peer_id;
    relayer_.ip = ip_to_string(sender.ip);
    relayer_.udp_port = sender.port;

    udt_relay_command_response answer;
    answer.result = udt_relay_command_response::accepted;
    answer.relayer_dummy_port = command.relayer_dummy_port;
    answer.passive_peer_id = local_peer_id();
    send_plain_extra_cmd(answer, sender);

    if (state() == channel_state::open) return;
    file_packet_routes(key_);
    set_state(channel_state::open);
    if (packet_channel_event_handler* handler = event_handler()) handler->on_ready(*this);
}

passive_multi_udp_relay_measurable_channel_manager::~passive_multi_udp_relay_measurable_channel_manager() {
    const auto held = hold_transfer_layer_lock();
    stop();
    command_route_.withdraw();
}

void passive_multi_udp_relay_measurable_channel_manager::start() {
    const auto held = hold_transfer_layer_lock();
    started_ = true;
}

void passive_multi_udp_relay_measurable_channel_manager::stop() {
    const auto held = hold_transfer_layer_lock();
    if (!started_) return;
    // Taken out of the table first: a path's closing must not find itself there half gone.
    const path_table doomed = std::exchange(paths_, {});
    started_ = false;
}

std::size_t passive_multi_udp_relay_measurable_channel_manager::channel_count() const {
    const auto held = hold_transfer_layer_lock();
    return paths_.size();
}

std::size_t passive_multi_udp_relay_measurable_channel_manager::usable_count() const {
    const auto held = hold_transfer_layer_lock();
    return static_cast<std::size_t>(std::ranges::count_if(
        paths_, [](const auto& entry) { return entry.second.measured->state() == channel_state::open; }));
}

std::vector<measurable_packet_channel*> passive_multi_udp_relay_measurable_channel_manager::get_channels() const {
    const auto held = hold_transfer_layer_lock();
    std::vector<measurable_packet_channel*> open;
    for (const auto& [key, entry] : paths_)
        if (entry.measured->state() == channel_state::open) open.push_back(entry.measured.get());
    return open;
}

void passive_multi_udp_relay_measurable_channel_manager::remove_channel(measurable_packet_channel& channel) {
    const auto held = hold_transfer_layer_lock();
    const auto found =
        std::ranges::find_if(paths_, [&channel](const auto& entry) { return entry.second.measured.get() == &channel; });
    if (found != paths_.end()) drop_path(found);
}

// Taken out of the table before it closes, which must not find it there half gone.
void passive_multi_udp_relay_measurable_channel_manager::drop_path(path_table::iterator which) {
    const path doomed = std::move(which->second);
    paths_.erase(which);
}

bool passive_multi_udp_relay_measurable_channel_manager::make_room_for_a_path() {
    for (auto entry = paths_.begin(); entry != paths_.end() && paths_.size() >= most_paths;) {
        if (entry->second.measured->state() == channel_state::failed)
            drop_path(entry++);
        else
            ++entry;
    }
    if (paths_.size() < most_paths) return true;
    auto idle = paths_ | std::views::filter([](const auto& entry) { return !entry.second.relayed->carried(); });
    const auto oldest = std::ranges::min_element(idle, {}, [](const auto& entry) { return entry.second.opening; });
    if (oldest == idle.end()) return false;
    drop_path(oldest.base());
    return true;
}

// The registry routes a relay's later commands here under the requester and the relay's sequence; each relayer, and
// each relay of it, has a path of its own.
void passive_multi_udp_relay_measurable_channel_manager::handle(ip_endpoint sender, const udt_relay_command& command) {
    const auto held = hold_transfer_layer_lock();
    if (!started_) return;
    if (paths_.empty()) {
        relay_ = name_port_pair{command.requestor_peer_id, static_cast<std::uint16_t>(command.relay_seq & 0xFFFFU)};
        command_route_.file(*relay_, *this);
    }
    const name_port_pair key{command.relayer_peer_id, command.relayer_dummy_port};
    auto found = paths_.find(key);
    if (found == paths_.end()) {
        if (!make_room_for_a_path()) return;
        auto relayed = std::make_unique<passive_udp_relay_packet_channel>(event_handler());
        passive_udp_relay_packet_channel* inner = relayed.get();
        auto measured = std::make_unique<single_path_measurable_packet_channel>(std::move(relayed), event_handler());
        found = paths_.emplace(key, path{std::move(measured), inner, ++last_opening_}).first;
        found->second.measured->open();
    }
    found->second.relayed->handle(sender, command);
}

} // namespace vantrel
