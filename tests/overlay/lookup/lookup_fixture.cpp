#include "lookup_fixture.h"

#include "foundation/base/little_endian.h"
#include "foundation/store/setting.h"
#include "overlay/common/delete_obj_manager.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/lookup/me_relay_manager.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/session/session_packet.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/stats/p2p_network_stat.h"
#include "overlay/wire/command_factory.h"

#include <algorithm>

namespace vantrel::test {

using namespace std::chrono_literals;

fake_overlay::fake_overlay() {
    replace_datagram_link(this);
}

fake_overlay::~fake_overlay() {
    replace_datagram_link(nullptr);
}

fake_overlay::node& fake_overlay::add(ip_endpoint address, script answer) {
    node& added = nodes_[address];
    added.answer = std::move(answer);
    return added;
}

void fake_overlay::transmit(ip_endpoint from, std::uint32_t a, std::uint32_t b, std::uint32_t c, const_bytes payload) {
    std::vector<std::uint8_t> datagram(udp_socket::channel_size + session_header::wire_size + payload.size());
    const mutable_bytes room(datagram);
    store_little_endian(room, udp_channel::overlay);
    write_session_header(room.subspan(udp_socket::channel_size), {.a = a, .b = b, .c = c});
    copy_bytes(room.subspan(udp_socket::channel_size + session_header::wire_size), payload);
    // The session manager only posts what it receives, so this may run inside the component's own send.
    EXPECT_TRUE(deliver_datagram(datagram, from));
}

void fake_overlay::connect_from(ip_endpoint from) {
    const std::uint32_t socket = next_id_++, sequence = next_id_++;
    nodes_[from].last_session = socket;
    connecting_[{from, sequence}] = socket;
    transmit(from, socket, 0, sequence);
}

void fake_overlay::send(ip_endpoint from, message& command) {
    const std::uint32_t socket = nodes_.at(from).last_session;
    const auto session = sessions_.find({from, socket});
    ASSERT_NE(session, sessions_.end()) << "no session";
    transmit(from, socket, session->second, next_id_++, overlay::encode_command(command));
}

void fake_overlay::close(ip_endpoint from) {
    const auto session = sessions_.find({from, nodes_.at(from).last_session});
    ASSERT_NE(session, sessions_.end()) << "no session";
    transmit(from, 0, session->second, 0);
}

int fake_overlay::send_to(const_bytes datagram, ip_endpoint destination) {
    const int sent = static_cast<int>(datagram.size());
    const auto found = nodes_.find(destination);
    const auto packet = read_session_packet(datagram.subspan(udp_socket::channel_size));
    if (found == nodes_.end() || !packet) return sent;
    node& to = found->second;
    const session_header header = packet->header;

    switch (packet->kind) {
    case session_packet_kind::connect: {
        if (dialling_sockets_.insert({destination, header.a}).second) dialled_.push_back(destination);
        if (to.silent) return sent;
        // A repeated connect gets the session that its first copy made.
        const auto known = std::ranges::find_if(
            sessions_, [&](const auto& entry) { return entry.first.first == destination && entry.second == header.a; });
        const std::uint32_t socket = known != sessions_.end() ? known->first.second : next_id_++;
        sessions_[{destination, socket}] = header.a;
        to.last_session = socket;
        transmit(destination, socket, header.a, header.c);
        return sent;
    }
    case session_packet_kind::acknowledgement:
        // The component accepting a connect of ours, or acknowledging our data.
        if (const auto connect = connecting_.find({destination, header.c}); connect != connecting_.end()) {
            sessions_[{destination, connect->second}] = header.a;
            connecting_.erase(connect);
        }
        return sent;
    case session_packet_kind::close: ++to.closes; return sent;
    case session_packet_kind::data: {
        transmit(destination, header.b, header.a, header.c);
        if (!seen_.insert({destination, header.a, header.c}).second) return sent;
        std::unique_ptr<message> command = overlay::make_command(packet->payload);
        if (!command) return sent;
        std::unique_ptr<message> reply = to.answer ? to.answer(*command) : nullptr;
        to.received.push_back(std::move(command));
        if (reply) transmit(destination, header.b, header.a, next_id_++, overlay::encode_command(*reply));
        return sent;
    }
    }
    return sent;
}

lookup_fixture::lookup_fixture() {
    clock.advance(10s);
    setting::set_int("P2pNetWork", "GetSnTimeOut", 90);
    setting::set_int("P2pNetWork", "MaxGetsnTimes", 8);
    LocalNodeInfo& own = GetLocalNodeInfo();
    own.global_netid = node({1, 2, 3}, 2, "own", {own_address});
    own.state = node_state::joined;
    SnCache::Instance().set_ssn_address(ipport_of(ssn_address, 0));
    SessionManager& sessions = SessionManager::Instance(SessionManager::receiver_thread::not_owned);
    EXPECT_EQ(sessions.Start(), 0);
    sessions.set_incoming_handler(this);
    set_overlay_network(&network);
}

lookup_fixture::~lookup_fixture() {
    set_overlay_network(nullptr);
    DeleteObjManager::Destroy();
    MeRelayManager::Destroy();
    accepted.clear();
    SnCache::destroy();
    SessionManager::Destroy();
    CmdStatisticRecorder::Destroy();
    P2pNetworkStat::Destroy();
    NetworkEventRecorder::Destroy();
    P2pNetWorkSetting::destroy();
    LocalNodeInfo::destroy();
    UniqIDGenerator::destroy();
    run_until_idle();
}

overlay::ipport lookup_fixture::ipport_of(ip_endpoint address, std::uint16_t tcp_port) {
    return {address.ip.network_order(), address.port, tcp_port};
}

overlay::netid lookup_fixture::node(std::initializer_list<std::uint32_t> fields, std::uint8_t level,
                                    std::string peer_id, std::initializer_list<ip_endpoint> addresses) {
    overlay::netid id;
    id.field = fields;
    id.level = level;
    id.peerid = std::move(peer_id);
    for (const ip_endpoint address : addresses) id.add_ipport(ipport_of(address));
    return id;
}

overlay::netid lookup_fixture::sn(std::string peer_id, ip_endpoint address) {
    return node({1, 2, 3}, 2, std::move(peer_id), {address});
}

bool lookup_fixture::logged(std::string_view text) const {
    return std::ranges::any_of(NetworkEventRecorder::Instance().lines(),
                               [&](const std::string& line) { return line.ends_with(text); });
}

} // namespace vantrel::test
