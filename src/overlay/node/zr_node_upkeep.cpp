// Upkeep: the work of the network object's timers, the pings that keep neighbours known, and their answers.
#include "overlay/common/local_node_info.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/node/zr_node.h"
#include "overlay/node/zr_node_support.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/stats/report_statistic_client.h"
#include "platform/random.h"

#include <algorithm>

namespace vantrel {

using overlay::netid;

namespace {

/// Spreads the sibling synchronisations of a node's connections over a few seconds.
constexpr std::uint32_t sync_jitter_range = 10;

} // namespace

void ZrNode::OnTick() {
    RefreshCache();
    if (is_leaf()) {
        PingDue(sns_);
        ExpireConnections(sns_);
        return;
    }
    // At the top of the tree the siblings take the place of SNs, whatever the length of the field list.
    if (netid_.level == 0) {
        PingDue(siblings_);
        ExpireConnections(sns_);
        ExpireConnections(siblings_);
    } else {
        PingDue(sns_);
        ExpireConnections(sns_);
    }
    ExpireConnections(children_);
    PromoteIfNeeded();
}

void ZrNode::RefreshCache() {
    const std::uint32_t now = platform::calendar_seconds();
    if (now < last_refresh_ + in_seconds(refresh_period_)) return;
    SnCache& cache = SnCache::Instance();
    if (is_sn()) cache.Add(netid_);
    if (netid_.level == 0) return;

    last_refresh_ = now;
    const std::uint32_t silence =
        2 * in_seconds(ping_period_) + in_seconds(sibling_period_) + in_seconds(refresh_period_);
    for (auto sibling = siblings_.begin(); sibling != siblings_.end();) {
        NodeConnection& held = **sibling;
        if (held.last_activity + silence <= now || !held.live()) {
            cache.Remove(held.remote);
            sibling = siblings_.erase(sibling);
            continue;
        }
        cache.Add(held.remote);
        ++sibling;
    }
}

void ZrNode::PingDue(connection_list& list) {
    const std::uint32_t now = platform::calendar_seconds();
    for (const auto& connection : list) {
        if (!connection->live()) continue;
        const bool silent = connection->last_activity + in_seconds(ping_period_) <= now;
        const bool sync_due = netid_.level == 0 && connection->last_sibling_sync + in_seconds(sibling_period_) <= now;
        if (silent || sync_due) SendCommandById(command_id::ping, *connection);
    }
}

void ZrNode::ExpireConnections(connection_list& list) {
    const std::uint32_t now = platform::calendar_seconds();
    for (auto held = list.begin(); held != list.end();) {
        NodeConnection& connection = **held;
        if (connection.last_activity + 2 * in_seconds(ping_period_) < now) {
            if (is_live_child(connection)) BroadcastSnQuit(connection);
            held = list.erase(held);
        } else if (!connection.live()) {
            held = list.erase(held);
        } else {
            ++held;
        }
    }
}

void ZrNode::SendPing(NodeConnection& connection, const netid* page_after) {
    overlay::commandping ping;
    ping.netid = netid_;
    if (page_after) {
        ping.needsibilinglist = 1;
        ping.beginnetid = *page_after;
    } else {
        const auto live_sns = std::ranges::count_if(sns_, [](const auto& sn) { return sn->live(); });
        ping.needsnlist = live_sns < static_cast<std::ptrdiff_t>(sns_per_node) && netid_.level != 0 ? 1 : 0;
        const std::uint32_t now = platform::calendar_seconds();
        const std::uint32_t jitter = platform::random_draw() % sync_jitter_range;
        if (connection.last_sibling_sync + in_seconds(sibling_period_) < now + jitter && is_sn()) {
            ping.needsibilinglist = 1;
            connection.last_sibling_sync = now;
        } else {
            ping.needsncache = 1;
        }
        if (netid_.level == 0 || GetLocalNodeInfo().is_local_ssn) ping.needsncache = 0;
    }
    CmdStatisticRecorder::Instance().record(static_cast<std::uint16_t>(command_id::ping),
                                            static_cast<std::uint32_t>(ping.byte_size()), false);
    SendCommand(ping, connection);
}

int ZrNode::OnPing(const overlay::commandping& ping, NodeConnection& connection) {
    if (!connection.live()) return 0;
    const netid& pinger = ping.netid;
    if (overlay::is_sn(pinger)) SnCache::Instance().Add(pinger);

    std::vector<netid> chosen;
    if (pinger.parent_fields() == node_key()) {
        chosen = selection_for(pinger);
        if (!serves(chosen)) {
            connection.mark_dead();
            return -1;
        }
    } else if (pinger.fields_to_level() != node_key() || netid_.level != 0) {
        // Only the siblings at the top of the tree ping across.
        connection.mark_dead();
        return -1;
    }
    connection.last_activity = platform::calendar_seconds();

    overlay::commandpingresp answer;
    answer.mynetid = netid_;
    if (ping.needsnlist != 0) answer.yoursnlist = overlay::repeated_ptr_field<netid>(chosen);
    if (ping.needsibilinglist != 0 && overlay::is_sn(pinger))
        answer.sibilingfinish = PageOfSiblings(ping, connection, ping_answer_netids - answer.yoursnlist.size(), answer);
    const std::size_t listed = answer.yoursnlist.size() + answer.yoursibilinglist.size();
    if (ping.needsncache != 0 && listed < ping_answer_netids) {
        std::vector<netid> related;
        SnCache::Instance().SelectRelated(pinger, related, ping_answer_netids - listed);
        answer.sncache = overlay::repeated_ptr_field<netid>(std::move(related));
    }
    SendCommand(answer, connection);
    return 0;
}

bool ZrNode::PageOfSiblings(const overlay::commandping& ping, const NodeConnection& pinger, std::size_t room,
                            overlay::commandpingresp& answer) const {
    std::vector<const netid*> candidates;
    if (ping.netid.level != 0 && in_list(children_, pinger)) {
        // A child SN's siblings are the other live children of its subtree.
        const overlay::intarray subtree = ping.netid.fields_to_level();
        for (const auto& child : children_)
            if (child.get() != &pinger && child->live() && child->remote.fields_to_level() == subtree)
                candidates.push_back(&child->remote);
    } else if (ping.netid.level == 0 && in_list(siblings_, pinger)) {
        for (const auto& sibling : siblings_)
            if (sibling.get() != &pinger) candidates.push_back(&sibling->remote);
    }
    std::ranges::sort(candidates, [](const netid* a, const netid* b) { return *a < *b; });

    for (const netid* candidate : candidates) {
        if (!(ping.beginnetid < *candidate)) continue;
        if (answer.yoursibilinglist.size() == room) return false;
        answer.yoursibilinglist.push_back(*candidate);
    }
    return true;
}

int ZrNode::OnPingResp(const overlay::commandpingresp& answer, NodeConnection& connection) {
    if (!is_live_sn(connection) && !is_live_top_sibling(connection)) {
        connection.mark_dead();
        return -1;
    }
    SnCache& cache = SnCache::Instance();
    if (overlay::is_sn(answer.mynetid)) cache.Add(answer.mynetid);
    connection.last_activity = platform::calendar_seconds();

    ConnectToNamedSns(answer.yoursnlist);
    if (is_sn()) LearnSiblings(answer, connection);

    if (!GetLocalNodeInfo().is_local_ssn)
        for (const netid& cached : answer.sncache) cache.Add(cached);
    return 0;
}

void ZrNode::LearnSiblings(const overlay::commandpingresp& answer, NodeConnection& connection) {
    SnCache& cache = SnCache::Instance();
    const std::uint32_t now = platform::calendar_seconds();
    for (const netid& sibling : answer.yoursibilinglist) {
        if (netid_.level == 0) {
            if (!find_live(siblings_, sibling) && sibling != netid_) {
                ConnectToSn(sibling);
                cache.Add(sibling);
            }
        } else if (sibling.parent_fields() == netid_.parent_fields() && sibling != netid_ &&
                   !find_live(siblings_, sibling)) {
            add_sibling_without_socket(sibling);
            cache.Add(sibling);
        }
        for (const auto& held : siblings_)
            if (held->remote == sibling) held->last_activity = now;
    }
    // An empty page has no last netid to go on from.
    if (answer.sibilingfinish == 0 && !answer.yoursibilinglist.empty())
        SendPing(connection, &answer.yoursibilinglist[answer.yoursibilinglist.size() - 1]);
}

void ZrNode::OnConnectionClosed(NodeConnection& connection) {
    SnCache& cache = SnCache::Instance();
    if (in_list(sns_, connection)) {
        if (!find_live(siblings_, connection.remote)) cache.Remove(connection.remote);
    } else if (netid_.level == 0 && in_list(siblings_, connection)) {
        cache.Remove(connection.remote);
        ReplaceSnOfChildren(connection.remote, &connection, false);
    } else if (in_list(children_, connection) && overlay::is_sn(connection.remote)) {
        cache.Remove(connection.remote);
        BroadcastSnQuit(connection);
    }
    connection.mark_dead();
}

void ZrNode::CheckSns() {
    LocalNodeInfo& local = GetLocalNodeInfo();
    if (netid_.level == 0) {
        if (!siblings_.empty() || local.is_local_ssn) return;
    } else if (!sns_.empty()) {
        return;
    }

    if (local.is_local_ssn) {
        std::vector<netid> nearest;
        if (SnCache::Instance().SelectNearest(netid_, nearest, sns_per_node)) ConnectToSns(nearest);
        return;
    }
    if (local.state != node_state::sns_found && local.state != node_state::joined) return;

    // Every SN is lost: the node becomes a leaf again and the overlay is started anew.
    sns_.clear();
    siblings_.clear();
    children_.clear();
    SnCache::Instance().Remove(netid_);
    netid_.level = static_cast<std::uint8_t>(netid_.field.size());
    local.global_netid.level = static_cast<std::uint8_t>(local.global_netid.field.size());
    local.state = node_state::all_sns_lost;
}

void ZrNode::ReportStatistics() {
    if (is_sn()) {
        ReportStatisticClient::Instance();
        return;
    }
    std::vector<overlay::cmdstatistic> aggregates;
    CmdStatisticRecorder::Instance().take_all(aggregates);
    if (aggregates.empty() || sns_.empty()) return;
    overlay::commandpeercmdstatistic report;
    report.mynetid = netid_;
    report.cmdstatistic = overlay::repeated_ptr_field<overlay::cmdstatistic>(std::move(aggregates));
    SendCommand(report, *sns_.back());
}

int ZrNode::OnPeerCmdStatistic(const overlay::commandpeercmdstatistic& report, NodeConnection& connection) {
    if (!is_live_child(connection)) {
        connection.mark_dead();
        return -1;
    }
    for (const overlay::cmdstatistic& statistic : report.cmdstatistic) CmdStatisticRecorder::Instance().add(statistic);
    return 0;
}

} // namespace vantrel
