#include "transfer/connection/packet_sender.h"

#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/servers/server_sn_connection.h"
#include "platform/random.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/ptl_stat.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/wire/relay_app_payload.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/server/peer_netid.h"

#include <algorithm>
#include <exception>
#include <mutex>

namespace vantrel {
namespace {

/// The whole command, session-packed, fits in the send buffer.
constexpr std::size_t send_buffer_size = 65536;
constexpr std::uint32_t sequence_range = 65536;

packet_sender_manager* the_manager = nullptr;

// Framework thread only, as the senders are.
std::uint32_t next_relay_sequence() {
    static std::uint32_t sequence = platform::random_draw() % sequence_range;
    return ++sequence;
}

// A relay SN is chosen at random and gets no second try.
std::vector<overlay::netid> servers_for(const overlay::netid& destination) {
    ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing();
    if (!overlay) return {};
    overlay::netid local;
    overlay->GetLocalNetId(local);
    const overlay::intarray local_fields = local.fields_to_level();
    const overlay::intarray destination_fields = destination.fields_to_level();
    std::vector<overlay::netid> servers;
    if (overlay->IsSameServerSnDomain(local_fields, destination_fields)) {
        overlay->GetServerSnList(destination, servers);
    } else {
        std::vector<overlay::netid> relays;
        overlay->GetRelaySnList(local_fields, destination_fields, relays);
        if (!relays.empty()) servers.push_back(relays[platform::random_draw() % relays.size()]);
    }
    // A record without an address names no server to connect to.
    std::erase_if(servers, [](const overlay::netid& server) { return server.ipport_size() == 0; });
    return servers;
}

} // namespace

packet_sender::packet_sender(device_maker make_device) : make_device_(std::move(make_device)) {
    if (!make_device_) make_device_ = make_server_sn_device;
}

packet_sender::~packet_sender() = default;

void packet_sender::send(const net_address& peer, std::uint32_t app_id, const char* data, std::int32_t length) {
    if (length < 0 || length > max_data_length || (!data && length != 0)) return finish();
    ptl_stat::instance().add(counter::relay_packet_all);
    peer_ = peer;
    app_id_ = app_id;
    data_.assign(data ? data : "", static_cast<std::size_t>(length));

    std::vector<overlay::netid> servers = servers_for(netid_of(peer_));
    // Nothing would ever wake a sender that has no server to try.
    if (servers.empty()) return finish();
    // Each server SN has the answer's time from the moment the packet has gone to it.
    const server_sn_exchange::options settings{
        .use_udp = udp_enabled(),
        .read_answer = true,
        .deadline = answer_time_limit,
        .later_failure_moves_on = true,
        .deadline_from = server_sn_exchange::deadline_start::sent,
        .clock = server_sn_exchange::deadline_clock::framework,
        .max_wrapped_size = send_buffer_size,
    };
    try {
        exchange_ = std::make_unique<server_sn_exchange>(as_exchange_owner(), settings, make_device_);
    } catch (const std::exception&) { // out of memory
        return finish();
    }
    exchange_->start(std::move(servers), [this] { return relay_packet(); }); // may end the sender before it returns
}

std::string packet_sender::relay_packet() const {
    const relay_app_payload payload{.app_id = app_id_, .data = data_};
    const relay_packet_from_source packet(next_relay_sequence(), local_peer_id(), peer_.peer_id,
                                          field_id_to_text(peer_.field_id), payload.encode());
    std::string bytes(packet.size(), '\0');
    packet.encode(mutable_bytes(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    return bytes;
}

void packet_sender::on_server_sn_connected(const overlay::netid& /*server*/) {}

void packet_sender::on_server_sn_answer(const_bytes payload) {
    relay_packet_resp_to_source answer;
    if (decode_server_answer(payload, answer) && answer.result == relay_packet_resp_to_source::delivered)
        ptl_stat::instance().add(counter::relay_packet_succ);
    finish();
}

void packet_sender::on_server_sns_failed() {
    finish();
}

void packet_sender::on_server_sn_timed_out() {
    finish();
}

void packet_sender::finish() const {
    packet_sender_manager::instance().remove(*this);
}

packet_sender_manager& packet_sender_manager::instance() {
    if (!the_manager) the_manager = new packet_sender_manager;
    return *the_manager;
}

void packet_sender_manager::destroy() {
    delete std::exchange(the_manager, nullptr);
}

packet_sender_manager::~packet_sender_manager() {
    const std::scoped_lock held(transfer_layer_lock());
    senders_.clear();
}

void packet_sender_manager::add(std::unique_ptr<packet_sender> sender) {
    if (sender) senders_.push_back(std::move(sender));
}

void packet_sender_manager::remove(const packet_sender& sender) {
    const auto found = std::ranges::find_if(senders_, [&](const auto& held) { return held.get() == &sender; });
    if (found == senders_.end()) return;
    std::unique_ptr<packet_sender> removed = std::move(*found);
    senders_.erase(found);
    const std::scoped_lock held(transfer_layer_lock());
    removed.reset();
}

} // namespace vantrel
