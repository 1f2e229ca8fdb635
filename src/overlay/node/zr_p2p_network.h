// The overlay network of one process: builds the own netid, brings the node into the overlay (resolve the SSN host,
// ask the field-query server for the own field, open the session sockets, join), holds the nodes, drives them by
// timers, and copies their neighbour lists for the transfer layer.
#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/asyn_message_handler.h"
#include "foundation/async/timeout_handler.h"
#include "foundation/net/asyn_dns.h"
#include "foundation/threading/critical_section.h"
#include "overlay/common/fqs_client.h"
#include "overlay/common/overlay_network.h"
#include "overlay/lookup/get_sn_obj.h"
#include "overlay/node/zr_node.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

/// Process-wide, from the first use until `Destroy`. Everything runs on the framework's thread except the read-only
/// copies, which any thread may take; they are guarded by `lock_`, which comes after the transfer-layer lock.
class ZrP2pNetwork final : public IFqsRespCallBack,
                           timeout_handler,
                           asyn_io_handler,
                           asyn_message_handler,
                           public overlay_network {
public:
    /// The local SSN's record of one of its nodes.
    struct node_data {
        overlay::netid id;
        std::vector<overlay::netid> sns, children, siblings;
    };
    using node_map = std::map<overlay::intarray, std::unique_ptr<ZrNode>>;

    static constexpr std::chrono::milliseconds tick_interval{2000};
    static constexpr std::chrono::milliseconds ssn_tick_interval{5000};
    static constexpr std::chrono::milliseconds sn_check_interval{30000};
    static constexpr std::chrono::milliseconds copy_interval{2000};
    static constexpr std::uint64_t enable_version_missing = 0xFFFFFFFF;
    static constexpr std::uint64_t first_disabled_version = 4;

    /// Makes it on first use.
    static ZrP2pNetwork& Instance();
    /// Null while there is none.
    static ZrP2pNetwork* existing();
    static void Destroy();

    ZrP2pNetwork();
    ~ZrP2pNetwork() override;

    int Start();
    int Stop();

    // The read-only copies, from any thread.
    int GetLocalNetId(overlay::netid& out);
    int GetSnList(std::vector<overlay::netid>& out) override;
    int GetSiblingList(std::vector<overlay::netid>& out);
    int GetChildList(std::vector<overlay::netid>& out);
    int GetChildAddress(const overlay::netid& child, overlay::ipport& out);
    std::vector<node_data> GetNodeData();

    /// -1 when the callback is null or the node has not joined. The callback may hear from inside this call.
    int GetPeerSn(const overlay::netid& peer, IGetSnCallBack* callback, std::uint32_t request_id);
    int FindPeerSnAddresses(const overlay::netid& peer, std::set<overlay::ipport>& out) override;
    /// Only on the local SSN once joined.
    int PostMessage(std::uint32_t id, std::uint16_t type, std::string text, std::vector<overlay::intarray> receivers,
                    std::uint32_t lifetime);
    /// True when a node took the connection.
    bool OnHandshake(const overlay::commandhandshake& handshake, std::unique_ptr<NodeConnection>& connection);
    int PromoteChild(const overlay::intarray& fields, const std::string& peer_id) override;
    int DropConnection(const overlay::netid& id) override;
    bool RekeyNode(const overlay::intarray& old_key, const overlay::intarray& new_key) override;
    std::uint32_t SingleNodeChildCount() override;
    void Restart() override;
    void RestartAs(const overlay::netid& id) override;
    void NodeJoined() override { CopyNodeLists(); }

    /// Whether a node is keyed for a handshaker of this netid.
    bool HasNodeFor(const overlay::netid& handshaker) const;
    const node_map& nodes() const { return nodes_; }

private:
    enum class timer_id : std::uint32_t { upkeep = 0, report = 1, sn_check = 2, copy_lists = 3, ssn_records = 4 };
    enum class message_id : std::uint32_t { restart = 0 };

    void bring_up();
    void take_down();
    void OnFqsResp(field_query_kind kind, const overlay::commandqueryfieldresp* answer) override;
    void on_timeout(std::uint32_t id) override;
    void on_complete(asyn_io_operation& operation) override;
    void on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    void OnDnsResolved(asyn_io_operation& operation);
    void CommonStart();
    void StartLocalSsnNodes(std::vector<overlay::intarray> field_lists);
    void AddLocalSsnNode(const overlay::intarray& key, const overlay::intarray& fields, std::uint8_t level);
    void RejoinAll();
    int Join();
    void SyncLocalUdpPort();
    void CopyNodeLists();
    void CopyFieldInfo();
    void RefreshNodeData();
    /// The node of the global netid's node key; null when there is none.
    ZrNode* OwnNode() const;
    ZrNode* FindNode(const overlay::intarray& key) const;
    ZrNode* NodeResponsibleFor(const overlay::netid& id) const;
    template <class Step>
    void for_each_node(Step step);

    node_map nodes_;
    asyn_dns resolver_;
    critical_section lock_; ///< guards the copies below
    std::vector<overlay::netid> sn_copy_, sibling_copy_;
    std::map<overlay::netid, overlay::ipport> child_copy_;
    overlay::netid own_copy_;
    overlay::intarray field_info_copy_;
    std::vector<node_data> node_records_;
    bool enabled_ = false;
    bool up_ = false; ///< between `bring_up` and `take_down`
    bool statistics_started_ = false;
    /// Taken as the own netid at the next start, in place of the field-query server's answer.
    std::optional<overlay::netid> imposed_netid_;
};

} // namespace vantrel
