// One position of this process in the overlay tree: its own netid and its connections to its SNs (one level up), its
// siblings and its children. A normal peer has one; the local SSN has one per field-list prefix that it serves.
//
// The node's work is split by concern: zr_node.cpp holds the lists, the send, receive and dispatch paths and the SN
// selection; zr_node_joining.cpp the join and both sides of the handshake; zr_node_upkeep.cpp the timers' work, the
// pings and their answers; zr_node_promotion.cpp promotion and the commands by which SNs come and go;
// zr_node_messages.cpp the distribution of overlay messages.
#pragma once

#include "foundation/base/bytes.h"
#include "overlay/common/message_handler.h"
#include "overlay/lookup/get_sn_obj.h"
#include "overlay/node/node_connection.h"
#include "overlay/wire/netid.h"
#include "overlay/wire/overlay_commands.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

/// The connections of one list, owned. Deleting one from a list is the only way a connection ends.
using connection_list = std::list<std::unique_ptr<NodeConnection>>;

/// Framework thread only. Its owner is the network object, reached through `the_overlay_network`.
class ZrNode : public IGetSnCallBack {
public:
    /// A ping answer carries at most this many netids in its three lists together.
    static constexpr std::size_t ping_answer_netids = 10;
    /// How many SNs serve a node, and how many of a handshake answer's SNs are tried.
    static constexpr std::size_t sns_per_node = 3;
    /// A join tries this many remembered SN addresses before the SSN.
    static constexpr std::size_t join_candidates = 5;
    /// A COMMAND_PROMOTE of a level-0 node names this many of its siblings, then itself.
    static constexpr std::size_t promoted_siblings = 9;

    ZrNode();
    virtual ~ZrNode();
    ZrNode(const ZrNode&) = delete;
    ZrNode& operator=(const ZrNode&) = delete;

    void set_netid(const overlay::netid& id) { netid_ = id; }
    const overlay::netid& own_netid() const { return netid_; }

    // Joining.
    void Join(const std::vector<overlay::netid>& sns);
    /// 0; 1 for the own netid; else the netid's address count when it is not 1.
    int ConnectToSn(const overlay::netid& sn);
    void ConnectToSns(const std::vector<overlay::netid>& sns);
    void OnGetSn(const std::set<overlay::netid>& sns) override;

    // Upkeep, driven by the network object's timers.
    void OnTick();
    void CheckSns();
    void ReportStatistics();

    // What a connection tells its owner.
    void SendHandshake(NodeConnection& connection);
    void OnSent(NodeConnection& connection);
    void OnReceive(NodeConnection& connection, const_bytes received);
    void OnConnectionClosed(NodeConnection& connection);

    /// The SN side of an incoming handshake; takes the connection into its list. False when refused.
    bool AcceptHandshake(const overlay::commandhandshake& handshake, std::unique_ptr<NodeConnection> connection);
    int MarkDead(const overlay::netid& id);
    int PromoteChildByPeerId(const std::string& peer_id);
    /// Which up to 3 SNs serve `target`, one level below: chosen from the live connections of `candidates` whose node
    /// key is the target's parent key, and with `with_self` this node too, by ring distance.
    bool SelectSnsFor(const overlay::netid& target, std::vector<overlay::netid>& out, const overlay::netid* excluded,
                      const connection_list& candidates, bool with_self) const;
    /// Offers a message to the children, and on a level-0 node of the local SSN to the siblings.
    void AnnounceMessage(const stored_message& message);

    // What the network object copies for the transfer layer and the local SSN's records.
    void live_sn_netids(std::vector<overlay::netid>& out) const;
    void live_sibling_netids(std::vector<overlay::netid>& out) const;
    const connection_list& sns() const { return sns_; }
    const connection_list& siblings() const { return siblings_; }
    const connection_list& children() const { return children_; }

private:
    using any_command = zr::component::format_stream::message;
    using command_id = overlay::overlay_command_id;

    // Send, receive and dispatch (zr_node.cpp).
    void Dispatch(command_id id, const any_command& command, NodeConnection& connection);
    template <class Command>
    void Handle(const any_command& command, NodeConnection& connection,
                int (ZrNode::*handler)(const Command&, NodeConnection&));
    void SendCommand(any_command& command, NodeConnection& connection);
    /// Builds the command of the id for the connection and sends it; only on an established connection.
    void SendCommandById(command_id id, NodeConnection& connection);

    // Both sides of the handshake (zr_node_joining.cpp).
    int OnHandshakeResp(const overlay::commandhandshakeresp& answer, NodeConnection& connection);
    /// The netid by which a handshaker is known here: a leaf's addresses are those at which it was seen.
    static overlay::netid handshaker_netid(const overlay::netid& reported, const NodeConnection& connection);
    /// Whether a handshaker gives one address, and it is the IP and UDP port at which its session socket was seen.
    static bool seen_where_it_claims(const overlay::netid& reported, const NodeConnection& connection);

    // Upkeep, pings and their answers (zr_node_upkeep.cpp).
    void RefreshCache();
    void PingDue(connection_list& list);
    void ExpireConnections(connection_list& list);
    void SendPing(NodeConnection& connection, const overlay::netid* page_after);
    int OnPing(const overlay::commandping& ping, NodeConnection& connection);
    /// The next page of siblings or live children in `pinger`'s subtree for a ping answer; true when it is the last.
    bool PageOfSiblings(const overlay::commandping& ping, const NodeConnection& pinger, std::size_t room,
                        overlay::commandpingresp& answer) const;
    int OnPingResp(const overlay::commandpingresp& answer, NodeConnection& connection);
    /// The siblings that a ping answer names; asks for the next page when there is one.
    void LearnSiblings(const overlay::commandpingresp& answer, NodeConnection& connection);
    int OnPeerCmdStatistic(const overlay::commandpeercmdstatistic& report, NodeConnection& connection);

    // Promotion, and SNs that come and go (zr_node_promotion.cpp).
    void PromoteIfNeeded();
    NodeConnection* PickChildToPromote();
    void FillPromote(overlay::commandpromote& promote) const;
    int OnPromote(const overlay::commandpromote& promote, NodeConnection& connection);
    void AcceptPromotion(const overlay::commandpromote& promote);
    int OnQuit(const overlay::commandquit& quit, NodeConnection& connection);
    int OnChangeSn(const overlay::commandchangesn& change, NodeConnection& connection);
    int OnSnJoin(const overlay::commandsnjoin& join, NodeConnection& connection);
    int OnSnQuit(const overlay::commandsnquit& quit, NodeConnection& connection);
    void AnnounceNewSn(NodeConnection& connection);
    void BroadcastSnQuit(const NodeConnection& connection);
    /// Tells every live child whose SNs included `lost` its SNs without it; with `drop_unserved`, a child that this
    /// node no longer serves is marked dead. `lost_live` counts a connection that has just failed as live.
    void ReplaceSnOfChildren(const overlay::netid& lost, const NodeConnection* lost_live, bool drop_unserved);
    /// Sends each live child its SNs when `added` is among them, and marks dead a child that this node no longer
    /// serves.
    void TellChildrenOfNewSibling(const overlay::netid& added);
    void ConnectToNamedSns(const overlay::repeated_ptr_field<overlay::netid>& named);
    /// The first 3 SNs that a handshake answer names, as far as they are new.
    void ConnectToAnsweredSns(const overlay::repeated_ptr_field<overlay::netid>& named);

    // Overlay messages (zr_node_messages.cpp).
    /// Offers the held messages that concern the connection's node, in as many commands as a datagram needs.
    void OfferHeldMessages(NodeConnection& connection);
    int OnIsMsgNeed(const overlay::commandismsgneed& offer, NodeConnection& connection);
    int OnIsMsgNeedResp(const overlay::commandismsgneedresp& request, NodeConnection& connection);
    int OnMsg(const overlay::commandmsg& delivery, NodeConnection& connection);

    // The node's position and the lists (zr_node.cpp).
    bool is_sn() const;
    bool is_leaf() const { return !is_sn(); }
    overlay::intarray node_key() const { return netid_.fields_to_level(); }
    std::uint32_t peer_key(const std::string& peer_id) const;
    static bool in_list(const connection_list& list, const NodeConnection& connection);
    bool is_live_sn(const NodeConnection& connection) const;
    /// A live sibling of a level-0 node: the neighbours that talk across at the top of the tree.
    bool is_live_top_sibling(const NodeConnection& connection) const;
    bool is_live_child(const NodeConnection& connection) const;
    static NodeConnection* find_live(const connection_list& list, const overlay::netid& id);
    static std::size_t established_count(const connection_list& list);
    /// A sibling known from another node's word, without a socket of its own.
    void add_sibling_without_socket(const overlay::netid& id);
    /// The selection of `SelectSnsFor`, which also counts `also_live` as live.
    bool select_sns(const overlay::netid& target, std::vector<overlay::netid>& out, const overlay::netid* excluded,
                    const connection_list& candidates, bool with_self, const NodeConnection* also_live) const;
    /// The selection for a node one level below: among the siblings and this node.
    std::vector<overlay::netid> selection_for(const overlay::netid& target,
                                              const overlay::netid* excluded = nullptr) const;
    bool serves(const std::vector<overlay::netid>& selection) const;

    overlay::netid netid_;
    connection_list sns_, siblings_, children_;

    std::uint32_t promote_size_;
    std::chrono::seconds promote_age_;
    std::uint32_t last_refresh_ = 0; ///< seconds
    std::chrono::seconds refresh_period_;
    std::chrono::seconds ping_period_;
    std::chrono::seconds sibling_period_;
};

} // namespace vantrel
