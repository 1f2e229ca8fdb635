#include "overlay/node/zr_node.h"

#include "foundation/base/stable_sort.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/node/zr_node_support.h"
#include "overlay/session/session_manager.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/wire/command_factory.h"
#include "overlay/wire/ring_keys.h"

#include <algorithm>

namespace vantrel {

using overlay::netid;

ZrNode::ZrNode()
    : promote_size_(GetP2pNetWorkSetting().to_promote_child_size),
      promote_age_(GetP2pNetWorkSetting().to_promote_child_interval),
      refresh_period_(GetP2pNetWorkSetting().clear_outdate_sn_interval / 2),
      ping_period_(GetP2pNetWorkSetting().ping_interval),
      sibling_period_(GetP2pNetWorkSetting().syn_sibling_interval) {}

ZrNode::~ZrNode() = default;

void ZrNode::OnSent(NodeConnection& /*connection*/) {}

void ZrNode::OnReceive(NodeConnection& connection, const_bytes received) {
    const auto id = overlay::peek_command_id(received);
    const std::unique_ptr<any_command> command = overlay::make_command(received);
    if (!id || !command) return;
    if (is_sn()) CmdStatisticRecorder::Instance().count_received(received.size());
    Dispatch(static_cast<command_id>(*id), *command, connection);
    // The answer is timed against the oldest ping still waiting.
    if (static_cast<command_id>(*id) == command_id::ping_resp)
        CmdStatisticRecorder::Instance().record(*id, size32(received), true);
}

template <class Command>
void ZrNode::Handle(const any_command& command, NodeConnection& connection,
                    int (ZrNode::*handler)(const Command&, NodeConnection&)) {
    // The factory built the command of the class that its id names.
    if (const auto* typed = dynamic_cast<const Command*>(&command)) (this->*handler)(*typed, connection);
}

void ZrNode::Dispatch(command_id id, const any_command& command, NodeConnection& connection) {
    switch (id) {
    case command_id::handshake_resp: return Handle(command, connection, &ZrNode::OnHandshakeResp);
    case command_id::is_msg_need: return Handle(command, connection, &ZrNode::OnIsMsgNeed);
    case command_id::ping: return Handle(command, connection, &ZrNode::OnPing);
    case command_id::ping_resp: return Handle(command, connection, &ZrNode::OnPingResp);
    case command_id::promote: return Handle(command, connection, &ZrNode::OnPromote);
    case command_id::promote_resp: return; // the promoting SN does nothing with the answer
    case command_id::sn_join: return Handle(command, connection, &ZrNode::OnSnJoin);
    case command_id::sn_quit: return Handle(command, connection, &ZrNode::OnSnQuit);
    case command_id::is_msg_need_resp: return Handle(command, connection, &ZrNode::OnIsMsgNeedResp);
    case command_id::msg: return Handle(command, connection, &ZrNode::OnMsg);
    case command_id::peer_cmd_statistic: return Handle(command, connection, &ZrNode::OnPeerCmdStatistic);
    case command_id::quit: return Handle(command, connection, &ZrNode::OnQuit);
    case command_id::change_sn: return Handle(command, connection, &ZrNode::OnChangeSn);
    default: return;
    }
}

void ZrNode::SendCommand(any_command& command, NodeConnection& connection) {
    // Before a connection is established there is nothing to send on; a send there would fail a healthy dial.
    if (!connection.socket() || connection.state == connection_state::fresh) return;
    const std::vector<std::uint8_t> bytes = overlay::encode_command(command);
    const auto id = overlay::peek_command_id(bytes);
    if (!id) return;
    if (*id == static_cast<std::uint16_t>(command_id::handshake) ||
        *id == static_cast<std::uint16_t>(command_id::promote))
        node_log("send " + std::string(overlay::command_name(*id)) + " to:\r\n\t" + overlay::dump(connection.remote));
    // A command of this node's that no datagram can carry is this node's fault, not the link's: it stays unsent.
    if (bytes.size() > SessionManager::max_payload) return;
    if (is_sn()) CmdStatisticRecorder::Instance().count_sent(bytes.size());
    connection.Send(bytes);
}

void ZrNode::SendCommandById(command_id id, NodeConnection& connection) {
    if (connection.state != connection_state::established) return;
    switch (id) {
    case command_id::is_msg_need: OfferHeldMessages(connection); break;
    case command_id::ping: SendPing(connection, nullptr); break;
    case command_id::promote: {
        overlay::commandpromote promote;
        FillPromote(promote);
        SendCommand(promote, connection);
        break;
    }
    default: break;
    }
}

int ZrNode::MarkDead(const netid& id) {
    NodeConnection* found = nullptr;
    if (std::size_t{id.level} == std::size_t{netid_.level} + 1) {
        found = find_live(sns_, id);
        if (!found) found = find_live(children_, id);
    } else if (id.level == netid_.level) {
        found = find_live(siblings_, id);
    }
    if (!found) return -1;
    found->mark_dead();
    return 0;
}

bool ZrNode::SelectSnsFor(const netid& target, std::vector<netid>& out, const netid* excluded,
                          const connection_list& candidates, bool with_self) const {
    return select_sns(target, out, excluded, candidates, with_self, nullptr);
}

bool ZrNode::select_sns(const netid& target, std::vector<netid>& out, const netid* excluded,
                        const connection_list& candidates, bool with_self, const NodeConnection* also_live) const {
    out.clear();
    const overlay::intarray parent = target.parent_fields();
    if (with_self && parent != node_key()) return false;

    const std::string& ssn = SnCache::Instance().ssn_peer_id();
    const std::uint32_t target_key = overlay::netid_key(target, ssn);
    struct ranked {
        std::uint32_t distance;
        const netid* id;
    };
    std::vector<ranked> ranking;
    for (const auto& connection : candidates)
        if ((connection->live() || connection.get() == also_live) && connection->remote.fields_to_level() == parent)
            ranking.push_back({overlay::ring_distance(connection->key, target_key), &connection->remote});
    if (with_self) ranking.push_back({overlay::ring_distance(peer_key(netid_.peerid), target_key), &netid_});
    stable_sort_short(std::span(ranking), &ranked::distance);

    for (const ranked& candidate : ranking) {
        if (out.size() == sns_per_node) break;
        if (excluded && *candidate.id == *excluded) continue;
        out.push_back(*candidate.id);
    }
    return true;
}

std::vector<netid> ZrNode::selection_for(const netid& target, const netid* excluded) const {
    std::vector<netid> chosen;
    SelectSnsFor(target, chosen, excluded, siblings_, true);
    return chosen;
}

bool ZrNode::serves(const std::vector<netid>& selection) const {
    return std::ranges::find(selection, netid_) != selection.end();
}

void ZrNode::live_sn_netids(std::vector<netid>& out) const {
    for (const auto& connection : sns_)
        if (connection->live()) out.push_back(connection->remote);
}

void ZrNode::live_sibling_netids(std::vector<netid>& out) const {
    for (const auto& connection : siblings_)
        if (connection->live()) out.push_back(connection->remote);
}

bool ZrNode::is_sn() const {
    return overlay::is_sn(netid_);
}

std::uint32_t ZrNode::peer_key(const std::string& peer_id) const {
    return overlay::peer_id_key(peer_id, SnCache::Instance().ssn_peer_id());
}

bool ZrNode::in_list(const connection_list& list, const NodeConnection& connection) {
    return std::ranges::any_of(list, [&](const auto& held) { return held.get() == &connection; });
}

bool ZrNode::is_live_sn(const NodeConnection& connection) const {
    return connection.live() && in_list(sns_, connection);
}

bool ZrNode::is_live_top_sibling(const NodeConnection& connection) const {
    return netid_.level == 0 && connection.live() && in_list(siblings_, connection);
}

bool ZrNode::is_live_child(const NodeConnection& connection) const {
    return connection.live() && in_list(children_, connection);
}

NodeConnection* ZrNode::find_live(const connection_list& list, const netid& id) {
    const auto found = std::ranges::find_if(list, [&](const auto& held) { return held->live() && held->remote == id; });
    return found == list.end() ? nullptr : found->get();
}

std::size_t ZrNode::established_count(const connection_list& list) {
    return static_cast<std::size_t>(
        std::ranges::count_if(list, [](const auto& held) { return held->state == connection_state::established; }));
}

void ZrNode::add_sibling_without_socket(const netid& id) {
    auto sibling = std::make_unique<NodeConnection>(nullptr);
    sibling->owner = this;
    sibling->key = peer_key(id.peerid);
    sibling->remote = id;
    siblings_.push_back(std::move(sibling));
}

} // namespace vantrel
