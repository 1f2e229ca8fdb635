// Joining: the node's own SN lookup, its dials to SNs and both sides of the handshake.
#include "overlay/common/local_node_info.h"
#include "overlay/common/overlay_network.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/tcp_listener.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/node/zr_node.h"
#include "overlay/node/zr_node_support.h"
#include "overlay/stats/p2p_network_stat.h"
#include "overlay/wire/command_factory.h"

#include <algorithm>

namespace vantrel {

using overlay::ipport;
using overlay::netid;

namespace {

/// The SSN is known by its IP and UDP port: the TCP port that goes with it differs between sources.
bool same_host_and_port(const ipport& a, const ipport& b) {
    return a.ip == b.ip && a.port == b.port;
}

ip_endpoint endpoint_of(const ipport& address) {
    return {ip_address::from_network_order(address.ip), address.port};
}

} // namespace

void ZrNode::Join(const std::vector<netid>& sns) {
    node_log("begin to join net,my netid is:\r\n\t" + overlay::dump(netid_));
    const LocalNodeInfo& local = GetLocalNodeInfo();

    std::vector<ipport> candidates;
    if (!sns.empty()) {
        for (const netid& sn : sns)
            if (sn.ipport_size() > 0) candidates.push_back(sn.ipport(0));
    } else {
        SnCache& cache = SnCache::Instance();
        cache.RecentAddresses(candidates);
        if (candidates.size() < join_candidates && !local.is_local_ssn)
            GetP2pNetWorkSetting().PickEverKnown(candidates);
        const ipport& ssn = cache.ssn_address();
        if (std::ranges::none_of(candidates, [&](const ipport& known) { return same_host_and_port(known, ssn); }))
            candidates.push_back(ssn);
    }

    // The lookup is the manager's from its creation. The state goes first, so that a lookup that ends at once
    // leaves its own verdict.
    auto* lookup = new GetSnObj(this);
    lookup->set_netid(netid_);
    lookup->set_spare(candidates);
    lookup->set_candidates(std::move(candidates));
    GetLocalNodeInfo().state = node_state::joining;
    lookup->Start();
}

void ZrNode::OnGetSn(const std::set<netid>& sns) {
    if (!sns.empty()) return ConnectToSns({sns.begin(), sns.end()});
    if (!GetLocalNodeInfo().is_local_ssn) GetLocalNodeInfo().state = node_state::sn_lookup_failed;
}

void ZrNode::ConnectToSns(const std::vector<netid>& sns) {
    for (const netid& sn : sns) {
        ConnectToSn(sn);
        if (!GetLocalNodeInfo().is_local_ssn) GetLocalNodeInfo().state = node_state::sns_found;
    }
}

int ZrNode::ConnectToSn(const netid& sn) {
    if (!sn.has_single_ipport()) return static_cast<int>(sn.ipport_size());
    if (sn == netid_) return 1;
    node_log("try to connect my sn: " + overlay::dump(sn.ipport(0)));

    auto connection = std::make_unique<NodeConnection>(std::make_unique<P2pNetworkSocket>(endpoint_of(sn.ipport(0))));
    connection->owner = this;
    connection->key = peer_key(sn.peerid);
    connection->remote = sn;
    NodeConnection& dialled = *connection;
    // A level-0 node's SNs are its siblings.
    (netid_.level != 0 ? sns_ : siblings_).push_back(std::move(connection));
    dialled.Connect();
    return 0;
}

void ZrNode::SendHandshake(NodeConnection& connection) {
    overlay::commandhandshake handshake;
    handshake.mynetid = netid_;
    const TcpListener* listener = TcpListener::existing();
    handshake.tcpport = listener ? listener->local_port() : 0;
    SendCommand(handshake, connection);
}

int ZrNode::OnHandshakeResp(const overlay::commandhandshakeresp& answer, NodeConnection& connection) {
    if (!connection.live()) return 0;
    if (in_list(children_, connection)) {
        connection.mark_dead();
        return -1;
    }
    if (answer.result == 1) {
        node_log("handshake resp shows that the remote peer is not my sn");
        connection.mark_dead();
        return -1;
    }

    LocalNodeInfo& local = GetLocalNodeInfo();
    if (is_leaf()) {
        // A leaf learns its address from the SN that saw it; without one it is behind a NAT.
        netid_.clear_ipports();
        if (answer.yournetid.ipport_size() > 0) netid_.add_ipport(answer.yournetid.ipport(0));
        local.global_netid = netid_;
    }
    node_log("handshake completed");

    if (local.is_local_ssn) {
        if (++local.handshake_count == local.expected_node_count - 1) local.state = node_state::joined;
    } else if (local.state != node_state::joined) {
        local.state = node_state::joined;
        P2pNetworkStat::Instance().joined();
        node_log("successfully join net");
        if (overlay_network* network = the_overlay_network()) network->NodeJoined();
    }

    ConnectToAnsweredSns(answer.yoursn);

    if (answer.yoursibling.empty() && is_sn()) {
        // So that the next tick pings this SN at once and asks it for the siblings.
        const std::uint32_t now = platform::calendar_seconds();
        connection.last_activity = now - in_seconds(ping_period_) - 1;
        connection.last_sibling_sync = now - in_seconds(sibling_period_) - 1;
    }
    P2pNetworkStat::Instance().children_count(netid_.level, 0);
    return 0;
}

void ZrNode::ConnectToAnsweredSns(const overlay::repeated_ptr_field<netid>& named) {
    const bool local_ssn = GetLocalNodeInfo().is_local_ssn;
    const std::size_t considered = std::min(sns_per_node, named.size());
    for (std::size_t i = 0; i < considered; ++i) {
        const netid& sn = named[i];
        // A level-0 node keeps its SNs among its siblings: one already there is not dialled again.
        if (find_live(netid_.level != 0 ? sns_ : siblings_, sn) || (sn.peerid == netid_.peerid && !local_ssn)) continue;
        SnCache::Instance().Add(sn);
        ConnectToSn(sn);
    }
}

bool ZrNode::seen_where_it_claims(const netid& reported, const NodeConnection& connection) {
    if (!connection.socket() || !reported.has_single_ipport()) return false;
    const ip_endpoint observed = connection.socket()->remote();
    const overlay::ipport& claimed = reported.ipport(0);
    return claimed.ip == observed.ip.network_order() && claimed.port == observed.port;
}

netid ZrNode::handshaker_netid(const netid& reported, const NodeConnection& connection) {
    if (overlay::is_sn(reported) || !connection.socket()) return reported;
    // A leaf is taken at the address where its session socket was seen, and only when that is the address it
    // reports first: otherwise it is behind a NAT, and so is one that reports none.
    netid seen = reported;
    seen.clear_ipports();
    const ip_endpoint observed = connection.socket()->remote();
    if (reported.ipport_size() > 0 && reported.ipport(0).ip == observed.ip.network_order())
        seen.add_ipport({observed.ip.network_order(), observed.port, reported.ipport(0).tcpport});
    return seen;
}

bool ZrNode::AcceptHandshake(const overlay::commandhandshake& handshake, std::unique_ptr<NodeConnection> connection) {
    if (!connection) return false;
    const netid& reported = handshake.mynetid;
    const bool sibling = reported.level == 0;
    NodeConnection& accepted = *connection;
    accepted.owner = this;
    accepted.remote = handshaker_netid(reported, accepted);
    accepted.key = peer_key(accepted.remote.peerid);
    if (sibling) accepted.last_activity = platform::calendar_seconds();

    connection_list& list = sibling ? siblings_ : children_;
    // Others dial an SN at the address that it gives. One that gives another than where it was seen could name this
    // very process, or any node, and set its neighbours dialling without end: it is refused, and displaces nothing.
    if (overlay::is_sn(reported) && !seen_where_it_claims(reported, accepted)) {
        list.push_back(std::move(connection));
        overlay::commandhandshakeresp refusal;
        refusal.result = 1;
        refusal.mynetid = netid_;
        refusal.yournetid = accepted.remote;
        SendCommand(refusal, accepted);
        accepted.mark_dead();
        return false;
    }

    // An earlier connection of the same node gives way to this one; a leaf is recognised by its address as seen.
    const auto earlier =
        std::ranges::find_if(list, [&](const auto& held) { return held->live() && held->remote == accepted.remote; });
    if (earlier != list.end()) {
        *earlier = std::move(connection);
    } else {
        list.push_back(std::move(connection));
    }
    P2pNetworkStat::Instance().children_count(netid_.level, static_cast<std::uint32_t>(established_count(children_)));

    overlay::commandhandshakeresp answer;
    answer.mynetid = netid_;
    answer.yournetid = accepted.remote;
    if (!sibling) {
        const std::vector<netid> chosen = selection_for(accepted.remote);
        if (!serves(chosen)) {
            answer.result = 1;
            SendCommand(answer, accepted);
            accepted.mark_dead();
            return false;
        }
        answer.yoursn = overlay::repeated_ptr_field<netid>(chosen);
    }
    SendCommand(answer, accepted);

    if (overlay::is_sn(accepted.remote)) {
        AnnounceNewSn(accepted);
        SnCache::Instance().Add(accepted.remote);
    }
    if (accepted.remote.has_single_ipport() && accepted.remote.peerid != SnCache::Instance().ssn_peer_id())
        accepted.StartTcpTest();
    SendCommandById(command_id::is_msg_need, accepted);
    return true;
}

} // namespace vantrel
