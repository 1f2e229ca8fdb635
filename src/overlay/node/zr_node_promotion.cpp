// Promotion, and the commands by which SNs come and go: promote, quit, change of SNs, SN join and SN quit.
#include "overlay/common/local_node_info.h"
#include "overlay/common/overlay_network.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/node/zr_node.h"
#include "overlay/node/zr_node_support.h"

#include <algorithm>

namespace vantrel {

using overlay::netid;

namespace {

/// A node is short of siblings below its level plus this many.
constexpr std::size_t siblings_above_level = 3;

} // namespace

void ZrNode::PromoteIfNeeded() {
    // Both counts are of the lists as they stand: dead entries and siblings without a socket count too.
    if (children_.size() <= promote_size_ && siblings_.size() >= std::size_t{netid_.level} + siblings_above_level)
        return;
    if (NodeConnection* chosen = PickChildToPromote()) SendCommandById(command_id::promote, *chosen);
}

NodeConnection* ZrNode::PickChildToPromote() {
    const std::string& ssn = SnCache::Instance().ssn_peer_id();
    const bool any_reachable = std::ranges::any_of(
        children_, [&](const auto& child) { return child->remote.peerid != ssn && child->tcp_reachable; });
    if (!any_reachable) return nullptr;

    const std::uint32_t now = platform::calendar_seconds();
    const bool age_waived = GetLocalNodeInfo().is_local_ssn && GetP2pNetWorkSetting().ssn_promote_immediately;
    for (const auto& child : children_) {
        const bool old_enough = age_waived || child->created + in_seconds(promote_age_) < now;
        if (old_enough && child->tcp_reachable && child->remote.has_single_ipport() &&
            child->remote.peerid != netid_.peerid && child->remote.peerid != ssn &&
            child->state == connection_state::established)
            return child.get();
    }
    return nullptr;
}

void ZrNode::FillPromote(overlay::commandpromote& promote) const {
    promote.yournewlevel = netid_.level;
    if (netid_.level != 0) {
        for (const auto& sn : sns_)
            if (sn->live()) promote.yourparentsn.push_back(sn->remote);
        return;
    }
    for (const auto& sibling : siblings_) {
        if (promote.yourparentsn.size() == promoted_siblings) break;
        if (sibling->live()) promote.yourparentsn.push_back(sibling->remote);
    }
    promote.yourparentsn.push_back(netid_);
}

int ZrNode::PromoteChildByPeerId(const std::string& peer_id) {
    const auto child = std::ranges::find_if(children_, [&](const auto& held) {
        return held->remote.peerid == peer_id && held->remote.has_single_ipport();
    });
    if (child == children_.end()) return -1;
    SendCommandById(command_id::promote, **child);
    return 0;
}

int ZrNode::OnPromote(const overlay::commandpromote& promote, NodeConnection& connection) {
    node_log("receive COMMAND_PROMOTE from:\r\n\t" + overlay::dump(connection.remote));
    if (!connection.live()) return 0;
    if (!is_live_sn(connection)) {
        connection.mark_dead();
        return -1;
    }
    const bool refused = (promote.yournewlevel != netid_.level + 1 && promote.yourparentsn.empty()) ||
                         netid_.level == 0 || GetLocalNodeInfo().is_local_ssn;
    overlay::commandpromoteresp answer;
    answer.result = refused ? 1 : 0;
    SendCommand(answer, connection);
    if (!refused) AcceptPromotion(promote);
    return 0;
}

void ZrNode::AcceptPromotion(const overlay::commandpromote& promote) {
    // The old neighbours are told to go their ways, and forgotten.
    for (const auto& sn : sns_) {
        if (!sn->live()) continue;
        overlay::commandquit quit;
        SendCommand(quit, *sn);
        sn->mark_dead();
    }
    for (const auto& child : children_) {
        if (!child->live()) continue;
        overlay::commandquit quit;
        quit.yoursn = overlay::repeated_ptr_field<netid>(selection_for(child->remote, &netid_));
        SendCommand(quit, *child);
        child->mark_dead();
    }
    siblings_.clear();

    SnCache& cache = SnCache::Instance();
    cache.Remove(netid_);
    const overlay::intarray old_key = node_key();
    --netid_.level;
    --GetLocalNodeInfo().global_netid.level;
    node_log("accept promotion, my netid now is:\r\n\t" + overlay::dump(netid_));
    cache.Add(netid_);
    if (overlay_network* network = the_overlay_network()) network->RekeyNode(old_key, node_key());
    for (const netid& parent : promote.yourparentsn) {
        ConnectToSn(parent);
        cache.Add(parent);
    }
}

void ZrNode::ConnectToNamedSns(const overlay::repeated_ptr_field<netid>& named) {
    for (const netid& sn : named) {
        if (find_live(netid_.level != 0 ? sns_ : siblings_, sn)) continue;
        SnCache::Instance().Add(sn);
        ConnectToSn(sn);
    }
}

int ZrNode::OnQuit(const overlay::commandquit& quit, NodeConnection& connection) {
    SnCache& cache = SnCache::Instance();
    if (is_live_sn(connection)) {
        ConnectToNamedSns(quit.yoursn);
        connection.mark_dead();
        cache.Remove(connection.remote);
    } else if (is_live_top_sibling(connection)) {
        connection.mark_dead();
        cache.Remove(connection.remote);
        BroadcastSnQuit(connection);
    } else if (is_live_child(connection)) {
        connection.mark_dead();
        if (overlay::is_sn(connection.remote)) {
            cache.Remove(connection.remote);
            BroadcastSnQuit(connection);
        }
    } else {
        return -1;
    }
    return 0;
}

int ZrNode::OnChangeSn(const overlay::commandchangesn& change, NodeConnection& connection) {
    if (!is_live_sn(connection)) {
        connection.mark_dead();
        return -1;
    }
    ConnectToNamedSns(change.yoursnlist);
    if (std::ranges::find(change.yoursnlist, connection.remote) == change.yoursnlist.end()) connection.mark_dead();
    return 0;
}

int ZrNode::OnSnJoin(const overlay::commandsnjoin& join, NodeConnection& connection) {
    // Only an SN of this node may announce a new sibling.
    if (!is_live_sn(connection) || find_live(siblings_, join.netid)) return 0;
    add_sibling_without_socket(join.netid);
    TellChildrenOfNewSibling(join.netid);
    return 0;
}

int ZrNode::OnSnQuit(const overlay::commandsnquit& quit, NodeConnection& connection) {
    if (!is_live_sn(connection)) {
        connection.mark_dead();
        return -1;
    }
    const auto is_quitter = [&](const auto& held) { return held->remote == quit.netid; };
    if (std::ranges::none_of(siblings_, is_quitter)) return 0;
    SnCache::Instance().Remove(quit.netid);
    ReplaceSnOfChildren(quit.netid, nullptr, true);
    const auto quitter = std::ranges::find_if(siblings_, is_quitter);
    if (quitter != siblings_.end()) siblings_.erase(quitter);
    return 0;
}

void ZrNode::AnnounceNewSn(NodeConnection& connection) {
    const netid& added = connection.remote;
    if (!overlay::is_sn(added)) return;
    if (added.level == 0) return TellChildrenOfNewSibling(added);
    // A new SN below this node is the sibling of the SNs of its subtree.
    const overlay::intarray subtree = added.fields_to_level();
    for (const auto& child : children_) {
        if (child.get() == &connection || !child->live() || child->remote.fields_to_level() != subtree) continue;
        overlay::commandsnjoin join;
        join.netid = added;
        SendCommand(join, *child);
    }
}

void ZrNode::BroadcastSnQuit(const NodeConnection& connection) {
    const netid& gone = connection.remote;
    if (!overlay::is_sn(gone)) return;
    const overlay::intarray subtree = gone.fields_to_level();
    for (const auto& child : children_) {
        if (child.get() == &connection || !child->live() || child->remote.fields_to_level() != subtree) continue;
        overlay::commandsnquit quit;
        quit.netid = gone;
        SendCommand(quit, *child);
    }
}

void ZrNode::TellChildrenOfNewSibling(const netid& added) {
    for (const auto& child : children_) {
        if (!child->live()) continue;
        const std::vector<netid> chosen = selection_for(child->remote);
        if (std::ranges::find(chosen, added) != chosen.end()) {
            overlay::commandchangesn change;
            change.yoursnlist = overlay::repeated_ptr_field<netid>(chosen);
            SendCommand(change, *child);
        }
        if (!serves(chosen)) child->mark_dead();
    }
}

void ZrNode::ReplaceSnOfChildren(const netid& lost, const NodeConnection* lost_live, bool drop_unserved) {
    for (const auto& child : children_) {
        if (!child->live()) continue;
        std::vector<netid> chosen;
        select_sns(child->remote, chosen, nullptr, siblings_, true, lost_live);
        if (std::ranges::find(chosen, lost) == chosen.end()) continue;
        select_sns(child->remote, chosen, &lost, siblings_, true, lost_live);
        overlay::commandchangesn change;
        change.yoursnlist = overlay::repeated_ptr_field<netid>(chosen);
        SendCommand(change, *child);
        if (drop_unserved && !serves(chosen)) child->mark_dead();
    }
}

} // namespace vantrel
