/*
 * Plays a network around one node inside the test process: node_test stands in for the datagram
 * link, takes the sessions that peers open, and acts as the overlay network the node calls. What
 * the node sends arrives in send_to, which finds the fake peer by destination address, records the
 * packet there and queues the peer's answer. Nothing queued reaches the node until pump delivers
 * it, so the node is never re-entered from its own send. Fake peers write their session packets by
 * hand and depend on node_socket, learned from a connect or an acknowledgement, to address the
 * node's end.
 */
#include "overlay/node/node_fixture.h"

#include "foundation/base/little_endian.h"
#include "foundation/store/setting.h"
#include "overlay/common/delete_obj_manager.h"
#include "overlay/common/handler_registry.h"
#include "overlay/common/message_handler.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/stats/p2p_network_stat.h"
#include "overlay/stats/report_statistic_client.h"
#include "overlay/wire/command_factory.h"
#include "overlay/wire/ring_keys.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vantrel::test {

using namespace std::chrono_literals;

// With port 0 the ip and tcp_port arguments are dropped altogether: make_netid({1}, 1, "leaf") has
// no address, although both have defaults.
netid make_netid(std::initializer_list<std::uint32_t> fields, std::uint8_t level, std::string peer_id,
                 std::uint16_t port, std::uint16_t tcp_port, ip_address ip) {
    netid id;
    id.field = fields;
    id.level = level;
    id.peerid = std::move(peer_id);
    if (port != 0) id.add_ipport({ip.network_order(), port, tcp_port});
    return id;
}

tcp_port::tcp_port() : descriptor_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(descriptor_, 8), 0);
    ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
    // The bind above asked for port 0, so the kernel chose a free one; getsockname has written it
    // back into address, in network byte order.
    port_ = ntohs(address.sin_port);
}

tcp_port::~tcp_port() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Swapping in -1 keeps the destructor from closing the same number again, which by then might
// belong to another descriptor.
std::uint16_t tcp_port::close_and_keep_number() {
    ::close(std::exchange(descriptor_, -1));
    return port_;
}

void set_overlay_setting(const std::string& key, std::int32_t value) {
    setting::set_int(std::string(P2pNetWorkSetting::section), key, value);
}

fake_peer::fake_peer(node_test& test, netid identity, ip_endpoint where)
    : id(std::move(identity)), at(where), socket_id(UniqIDGenerator::Instance().next()), test_(test) {}

// Lays out channel number, session header and encoded command in that order. The header names the
// peer's socket, then the node's, then a sequence number that moves on with each packet, so the
// same command sent twice makes two different packets.
std::vector<std::uint8_t> fake_peer::data_packet(zr::component::format_stream::message& command) {
    const std::vector<std::uint8_t> payload = overlay::encode_command(command);
    std::vector<std::uint8_t> datagram(udp_socket::channel_size + session_header::wire_size + payload.size());
    const mutable_bytes room(datagram);
    store_little_endian(room, udp_channel::overlay);
    write_session_header(room.subspan(udp_socket::channel_size), {socket_id, node_socket, next_sequence++});
    copy_bytes(room.subspan(udp_socket::channel_size + session_header::wire_size), payload);
    return datagram;
}

// When this returns, the node has handled the command and whatever it sent back is already
// recorded in this peer or others.
void fake_peer::send(zr::component::format_stream::message& command) {
    test_.queue(at, data_packet(command));
    test_.pump();
}

void fake_peer::send_at_once(std::span<zr::component::format_stream::message* const> commands) {
    // The queue would not do here: pump runs the node to idle after each datagram, so it would
    // read one command before the next arrived. Direct delivery lets them pile up.
    for (zr::component::format_stream::message* command : commands)
        EXPECT_TRUE(deliver_datagram(data_packet(*command), at));
    test_.pump();
}

// The node's socket is still unknown, so its place in the header is 0. The node's acknowledgement,
// read in send_to, fills in node_socket; packets built before that would carry 0.
void fake_peer::open() {
    std::vector<std::uint8_t> datagram(udp_socket::channel_size + session_header::wire_size);
    const mutable_bytes room(datagram);
    store_little_endian(room, udp_channel::overlay);
    write_session_header(room.subspan(udp_socket::channel_size), {socket_id, 0, next_sequence++});
    test_.queue(at, datagram);
    test_.pump();
}

// The link is replaced before the session manager starts, so that its traffic comes to send_to,
// and the handler and network are in place before a test can make a node.
node_test::node_test() {
    clock.advance(1'000'000s);
    replace_datagram_link(this);
    SessionManager& sessions = SessionManager::Instance(SessionManager::receiver_thread::not_owned);
    EXPECT_EQ(sessions.Start(), 0);
    sessions.set_incoming_handler(this);
    set_overlay_network(this);
}

// The node and the sockets that no test took go first, while the session manager and the
// singletons still exist. The manager goes before the link is put back, so that anything it sends
// on its way down still finds this object. Destroying the singletons lets the next test start
// without this one's state.
node_test::~node_test() {
    node.reset();
    adopted_.clear();
    set_overlay_network(nullptr);
    DeleteObjManager::Destroy();
    ReportStatisticClient::Destroy();
    SessionManager::Destroy();
    replace_datagram_link(nullptr);
    SnCache::destroy();
    MessageHandler::Destroy();
    HandlerRegistry::Destroy();
    CmdStatisticRecorder::Destroy();
    P2pNetworkStat::Destroy();
    NetworkEventRecorder::Destroy();
    P2pNetWorkSetting::destroy();
    LocalNodeInfo::destroy();
    UniqIDGenerator::destroy();
    run_until_idle();
}

// The process-wide state and the SSN's id and address are set before the node is constructed,
// since the constructor may read them.
ZrNode& node_test::make_node(const netid& own, node_state state, bool local_ssn) {
    LocalNodeInfo& local = GetLocalNodeInfo();
    local.global_netid = own;
    local.state = state;
    local.is_local_ssn = local_ssn;
    SnCache& cache = SnCache::Instance();
    cache.set_ssn_peer_id(std::string(ssn_peer));
    cache.set_ssn_address({loopback.network_order(), ssn_port, 0});
    // On a second call in one test the new node is built before the old one is destroyed;
    // references to the old node and its connections end here.
    node = std::make_unique<ZrNode>();
    node->set_netid(own);
    return *node;
}

fake_peer& node_test::peer(const netid& id, std::optional<ip_endpoint> at) {
    if (!at && id.ipport_size() > 0)
        at = ip_endpoint{ip_address::from_network_order(id.ipport(0).ip), id.ipport(0).port};
    if (!at) at = fresh_endpoint();
    // A second peer at the same endpoint replaces and destroys the first. References to other
    // peers stay good as the map grows, because it holds pointers.
    auto& made = peers_[*at];
    made = std::make_unique<fake_peer>(*this, id, *at);
    return *made;
}

NodeConnection& node_test::dial(fake_peer& sn) {
    EXPECT_EQ(node->ConnectToSn(sn.id), 0);
    pump();
    // A level-0 node files its SNs under siblings, hence the second search.
    NodeConnection* dialled = connection_to(node->sns(), sn);
    if (!dialled) dialled = connection_to(node->siblings(), sn);
    EXPECT_NE(dialled, nullptr);
    EXPECT_EQ(dialled->state, connection_state::established);
    return *dialled;
}

// The session is opened with real packets, but the handshake is built here and handed straight to
// AcceptHandshake, so the peer's received list holds only the node's side. A refused connection
// that the node still lists is returned too; null means that it is in neither list.
NodeConnection* node_test::accept(fake_peer& from, std::uint16_t tcp_port) {
    from.open();
    EXPECT_FALSE(adopted_.empty());
    if (adopted_.empty()) return nullptr;
    std::unique_ptr<P2pNetworkSocket> socket = std::move(adopted_.back());
    adopted_.pop_back();

    overlay::commandhandshake handshake;
    handshake.mynetid = from.id;
    handshake.tcpport = tcp_port;
    auto connection = std::make_unique<NodeConnection>(std::move(socket));
    connection->remote = from.id;
    connection->take_handshake(handshake);
    node->AcceptHandshake(handshake, std::move(connection));
    pump();
    for (const connection_list* list : {&node->children(), &node->siblings()})
        if (NodeConnection* found = connection_to(*list, from)) return found;
    return nullptr;
}

// The zero stands where the peer's other packets carry its socket id. node_socket is kept, so a
// test can still send on the closed connection and check that nobody listens.
void fake_peer::close() {
    std::vector<std::uint8_t> datagram(udp_socket::channel_size + session_header::wire_size);
    const mutable_bytes room(datagram);
    store_little_endian(room, udp_channel::overlay);
    write_session_header(room.subspan(udp_socket::channel_size), {0, node_socket, 0});
    test_.queue(at, datagram);
    test_.pump();
}

// Repeats the connect's own sequence number, as send_to does for a peer that answers at once.
void fake_peer::answer_connect() {
    ASSERT_TRUE(unanswered_connect);
    node_socket = unanswered_connect->a;
    std::vector<std::uint8_t> datagram(udp_socket::channel_size + session_header::wire_size);
    const mutable_bytes room(datagram);
    store_little_endian(room, udp_channel::overlay);
    write_session_header(room.subspan(udp_socket::channel_size), {socket_id, node_socket, unanswered_connect->c});
    test_.queue(at, datagram);
    test_.pump();
}

// Ranks p0 to p999 by ring distance from the target's key, ties by name. For count 3 the result is
// ranks 0, 1 and 2, and rank 999 as the far one. The count must stay below 1000, or the far name
// would be among the near.
std::pair<std::vector<std::string>, std::string> near_and_far(std::string_view target, std::size_t count) {
    const std::uint32_t key = overlay::peer_id_key(target, ssn_peer);
    std::vector<std::pair<std::uint32_t, std::string>> ranked;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "p" + std::to_string(i);
        ranked.emplace_back(overlay::ring_distance(overlay::peer_id_key(name, ssn_peer), key), name);
    }
    std::ranges::sort(ranked);
    std::vector<std::string> near;
    for (std::size_t i = 0; i < count; ++i) near.push_back(ranked[i].second);
    return {near, ranked.back().second};
}

void node_test::queue(ip_endpoint from, const_bytes datagram) {
    queued_.emplace_back(from, std::vector<std::uint8_t>(datagram.begin(), datagram.end()));
}

void node_test::pump() {
    run_until_idle();
    while (!queued_.empty()) {
        // Taken out before delivery, because handling it can make send_to append answers to the
        // same queue.
        const auto [from, datagram] = std::move(queued_.front());
        queued_.pop_front();
        deliver_datagram(datagram, from);
        run_until_idle();
    }
}

// The first pump settles exchanges under way before time moves. Peers' answers to what timers send
// meanwhile wait in the queue for the second, so the node gets them when the whole span has
// passed.
void node_test::wait(std::chrono::milliseconds span) {
    pump();
    advance(span);
    pump();
}

NodeConnection* node_test::connection_to(const connection_list& list, const fake_peer& peer) {
    for (const auto& connection : list)
        if (connection->socket() && connection->socket()->remote() == peer.at) return connection.get();
    return nullptr;
}

std::vector<std::string> node_test::events() const {
    std::vector<std::string> lines;
    for (const std::string& line : NetworkEventRecorder::Instance().lines())
        lines.push_back(line.substr(line.find("  ") + 2)); // without the time of day
    return lines;
}

// Matches beginnings, so a test can leave off a tail that varies, such as a port.
bool node_test::logged(std::string_view line) const {
    const auto lines = events();
    return std::ranges::any_of(lines, [&](const std::string& held) { return held.starts_with(line); });
}

// An unknown destination or an unreadable packet is noted, yet reported as fully sent: to the node
// it looks like a lost datagram, not an error.
int node_test::send_to(const_bytes datagram, ip_endpoint destination) {
    EXPECT_EQ(load_little_endian<udp_channel>(datagram), udp_channel::overlay);
    const auto found = peers_.find(destination);
    const auto packet = read_session_packet(datagram.subspan(udp_socket::channel_size));
    if (found == peers_.end() || !packet) {
        unanswered.push_back(destination);
        return static_cast<int>(datagram.size());
    }
    fake_peer& peer = *found->second;
    const session_header header = packet->header;
    std::vector<std::uint8_t> reply(udp_socket::channel_size + session_header::wire_size);
    store_little_endian(mutable_bytes(reply), udp_channel::overlay);
    const auto answer = [&](session_header sent) {
        write_session_header(mutable_bytes(reply).subspan(udp_socket::channel_size), sent);
        queue(peer.at, reply);
    };

    switch (packet->kind) {
    case session_packet_kind::connect:
        ++peer.connects_seen;
        if (!peer.answers_connects) {
            // A repeated connect overwrites the earlier one, so answer_connect replies to the
            // latest.
            peer.unanswered_connect = header;
            break;
        }
        peer.node_socket = header.a;
        answer({peer.socket_id, header.a, header.c});
        break;
    case session_packet_kind::data:
        // Without acknowledgement the command is not recorded either, as if the datagram had been
        // lost.
        if (!peer.acknowledges) break;
        answer(header);
        if (auto command = overlay::make_command(packet->payload)) peer.received.push_back(std::move(command));
        break;
    case session_packet_kind::acknowledgement:
        // An acknowledgement that echoes the peer's own data header has the peer's socket in a,
        // not b; taking that for node_socket would misaddress all later packets.
        if (header.b == peer.socket_id) peer.node_socket = header.a; // the node accepted the peer's connect
        break;
    case session_packet_kind::close: ++peer.closes_seen; break;
    }
    return static_cast<int>(datagram.size());
}

// Sockets wait here until accept takes the newest.
void node_test::Adopt(std::unique_ptr<P2pNetworkSocket> socket) {
    adopted_.push_back(std::move(socket));
}

int node_test::FindPeerSnAddresses(const netid& /*peer*/, std::set<ipport>& /*out*/) {
    return -1;
}

bool node_test::RekeyNode(const intarray& old_key, const intarray& new_key) {
    rekeys.emplace_back(old_key, new_key);
    return true;
}

int node_test::PromoteChild(const intarray& /*fields*/, const std::string& /*peer_id*/) {
    return -1;
}

int node_test::DropConnection(const netid& /*id*/) {
    return -1;
}

void node_test::RestartAs(const netid& /*id*/) {}

} // namespace vantrel::test
