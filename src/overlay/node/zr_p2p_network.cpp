#include "overlay/node/zr_p2p_network.h"

#include "foundation/store/setting.h"
#include "overlay/common/delete_obj_manager.h"
#include "overlay/common/handler_registry.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/message_handler.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/common/tcp_listener.h"
#include "overlay/common/uniq_id_generator.h"
#include "overlay/lookup/me_relay_manager.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/node/p2p_connection_handler.h"
#include "overlay/servers/server_sn_session.h"
#include "overlay/session/session_manager.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/stats/p2p_network_stat.h"
#include "overlay/stats/report_statistic_client.h"
#include "overlay/wire/dotted_text.h"
#include "overlay/wire/overlay_commands.h"
#include "overlay/wire/ring_keys.h"
#include "platform/clock.h"
#include "transfer/runtime/host_services.h"
#include "transfer/runtime/udp_socket.h"

#include <algorithm>
#include <mutex>

namespace vantrel {

using overlay::intarray;
using overlay::ipport;
using overlay::netid;

namespace {

ZrP2pNetwork* the_network = nullptr;
constexpr std::size_t peer_sn_candidates = 8;
constexpr std::string_view enable_section = "p2p_network";
constexpr std::string_view enable_key = "enable_version";

constexpr std::uint32_t id_of(auto value) {
    return static_cast<std::uint32_t>(value);
}

/// A repeating timer of 0 ms would take the framework's thread for itself.
std::chrono::milliseconds at_least_a_second(std::chrono::seconds interval) {
    return std::max<std::chrono::milliseconds>(interval, std::chrono::seconds{1});
}

ipport endpoint_address(const ip_endpoint& endpoint) {
    return ipport(endpoint.ip.network_order(), endpoint.port, 0);
}

/// The SSN is known by its IP and UDP port: the TCP port of its address differs between sources.
bool same_host_and_port(const ipport& a, const ipport& b) {
    return a.ip == b.ip && a.port == b.port;
}

/// The key of the node that answers for `id`: its parent's, or its own at the top level.
intarray responsible_key(const netid& id) {
    return id.level != 0 ? id.parent_fields() : id.fields_to_level();
}

bool holds(const std::vector<netid>& ids, const netid& id) {
    return std::ranges::find(ids, id) != ids.end();
}

void append_all(const connection_list& connections, std::vector<netid>& out) {
    for (const auto& connection : connections) out.push_back(connection->remote);
}

} // namespace

ZrP2pNetwork& ZrP2pNetwork::Instance() {
    if (!the_network) the_network = new ZrP2pNetwork;
    return *the_network;
}

ZrP2pNetwork* ZrP2pNetwork::existing() {
    return the_network;
}

void ZrP2pNetwork::Destroy() {
    delete std::exchange(the_network, nullptr);
}

ZrP2pNetwork::ZrP2pNetwork() {
    overlay::register_overlay_messages();
    set_overlay_network(this);
    bring_up();
}

ZrP2pNetwork::~ZrP2pNetwork() {
    if (up_) take_down();
    cancel_messages();
    kill_all_timers();
    if (the_overlay_network() == this) set_overlay_network(nullptr);
    // What outlives a stop, so that a restarted node keeps its counters and event lines, goes with the object.
    P2pNetworkStat::Destroy();
    NetworkEventRecorder::Destroy();
}

// What a first construction does, and a start after a stop does again, so that a restarted node is as complete as
// a new one.
void ZrP2pNetwork::bring_up() {
    up_ = true;
    P2pNetWorkSetting& settings = P2pNetWorkSetting::Instance();
    LocalNodeInfo& local = GetLocalNodeInfo();
    local.is_local_ssn = settings.is_local_ssn;

    netid own;
    own.field = settings.field_info().entries;
    own.level = local.is_local_ssn ? 0 : static_cast<std::uint8_t>(own.field.size());
    own.peerid = get_local_peer_id();
    own.add_ipport(
        ipport(overlay::address_value(GetLocalIpv4Address()), settings.udp_port, settings.tcp_listener_port));
    local.global_netid = own;
    {
        const std::scoped_lock guard(lock_);
        own_copy_ = netid{};
        own_copy_.peerid = own.peerid;
    }
    CopyFieldInfo();

    SnCache::Instance();
    TcpListener::Instance().Start(settings.tcp_listener_port);
    set_timer(at_least_a_second(settings.report_cmd_statistic_interval), id_of(timer_id::report),
              timer_mode::repeating);
    set_timer(copy_interval, id_of(timer_id::copy_lists), timer_mode::repeating);
    set_timer(at_least_a_second(settings.refresh_ssn_node_data_interval), id_of(timer_id::ssn_records),
              timer_mode::repeating);
}

int ZrP2pNetwork::Start() {
    if (!up_) bring_up();
    // A start after all SNs were lost goes on with the run: only its join is measured anew.
    if (std::exchange(statistics_started_, true))
        P2pNetworkStat::Instance().join_started();
    else
        P2pNetworkStat::Instance().Start();
    MessageHandler& messages = MessageHandler::Instance();
    if (!messages.loaded()) messages.load();

    if (asyn_io_operation* operation = create_operation()) {
        operation->set_type(operation_kind::resolve);
        if (!resolver_.resolve(*operation, P2pNetWorkSetting::Instance().ssn_host)) delete_operation(operation);
    }

    const std::uint64_t version =
        host_services::instance().configuration().get_u64(enable_section, enable_key, enable_version_missing);
    enabled_ = version < first_disabled_version;
    return 0;
}

void ZrP2pNetwork::on_complete(asyn_io_operation& operation) {
    if (operation.type() == operation_kind::resolve && operation.get_result().ok()) OnDnsResolved(operation);
    delete_operation(&operation);
}

void ZrP2pNetwork::OnDnsResolved(asyn_io_operation& operation) {
    const auto found = asyn_dns::get_result(operation);
    if (!found || found->addresses.empty()) return;
    const P2pNetWorkSetting& settings = P2pNetWorkSetting::Instance();
    SnCache& cache = SnCache::Instance();
    cache.set_ssn_address(ipport(overlay::address_value(found->addresses.front()), settings.ssn_port, 0));
    cache.set_ssn_peer_id(settings.ssn_peer_id);
    FqsClient::Instance().query_field(this);
    set_timer(sn_check_interval, id_of(timer_id::sn_check), timer_mode::repeating);
}

void ZrP2pNetwork::OnFqsResp(field_query_kind kind, const overlay::commandqueryfieldresp* answer) {
    CopyFieldInfo(); // the client has stored the answer's field
    LocalNodeInfo& local = GetLocalNodeInfo();
    if (local.state != node_state::initial) return;
    netid& global = local.global_netid;
    if (!answer) {
        if (!local.is_local_ssn) CommonStart();
        return;
    }
    if (kind == field_query_kind::own_field && !answer->yourfieldinfo.empty()) {
        if (imposed_netid_) {
            global.field = imposed_netid_->field;
            global.level = imposed_netid_->level;
            imposed_netid_.reset();
        } else {
            global.field = answer->yourfieldinfo[0].entries;
            if (answer->yourfieldinfo.size() == 1) global.level = static_cast<std::uint8_t>(global.field.size());
        }
        if (local.is_local_ssn) {
            global.level = 0;
            FqsClient::Instance().query_all_field(this);
            return;
        }
        CommonStart();
    } else if (kind == field_query_kind::all_fields && local.is_local_ssn) {
        set_timer(ssn_tick_interval, id_of(timer_id::upkeep), timer_mode::repeating);
        StartLocalSsnNodes({answer->yourfieldinfo.begin(), answer->yourfieldinfo.end()});
        local.expected_node_count = static_cast<std::uint32_t>(nodes_.size());
        SessionManager& sessions = SessionManager::Instance();
        sessions.set_incoming_handler(&P2pConnectionHandler::Instance());
        sessions.Start();
        SyncLocalUdpPort();
        RejoinAll();
    }
}

void ZrP2pNetwork::CommonStart() {
    if (imposed_netid_) {
        netid& global = GetLocalNodeInfo().global_netid;
        global.field = imposed_netid_->field;
        global.level = imposed_netid_->level;
        imposed_netid_.reset();
    }
    set_timer(tick_interval, id_of(timer_id::upkeep), timer_mode::repeating);
    SessionManager& sessions = SessionManager::Instance();
    sessions.set_incoming_handler(&P2pConnectionHandler::Instance());
    sessions.Start();
    SyncLocalUdpPort();
    if (enabled_) Join();
    ServerSnSession::Instance().Start();
}

void ZrP2pNetwork::SyncLocalUdpPort() {
    const std::uint16_t port = udp_socket::local_port();
    netid& global = GetLocalNodeInfo().global_netid;
    if (port == 0 || !global.has_single_ipport() || global.addresses[0].port == port) return;
    global.addresses[0].port = port;
}

int ZrP2pNetwork::Join() {
    LocalNodeInfo& local = GetLocalNodeInfo();
    if (local.is_local_ssn || local.state == node_state::joining) return -1;
    if (nodes_.size() == 1) P2pNetworkStat::Instance().join_started();
    nodes_.clear();
    auto node = std::make_unique<ZrNode>();
    node->set_netid(local.global_netid);
    ZrNode& joining = *node;
    nodes_.emplace(local.global_netid.fields_to_level(), std::move(node));
    joining.Join({});
    return 0;
}

void ZrP2pNetwork::RejoinAll() {
    for_each_node([](ZrNode& node) { node.Join({}); });
}

void ZrP2pNetwork::AddLocalSsnNode(const intarray& key, const intarray& fields, std::uint8_t level) {
    if (nodes_.contains(key)) return; // two nodes are never made under one key
    netid id = GetLocalNodeInfo().global_netid;
    id.field = fields.entries;
    id.level = level;
    auto node = std::make_unique<ZrNode>();
    node->set_netid(id);
    nodes_.emplace(key, std::move(node));
    SnCache::Instance().Add(id);
}

void ZrP2pNetwork::StartLocalSsnNodes(std::vector<intarray> field_lists) {
    netid& global = GetLocalNodeInfo().global_netid;
    if (P2pNetWorkSetting::Instance().use_local_field_list) {
        for (intarray& fields : ReadFieldListFile()) field_lists.push_back(std::move(fields));
        if (!field_lists.empty()) global.field = field_lists.front().entries;
    }
    // A list without entries has no level to serve, so no node stands for it.
    std::erase_if(field_lists, [](const intarray& fields) { return fields.aint_size() == 0; });

    for (const intarray& fields : field_lists)
        AddLocalSsnNode(fields, fields, static_cast<std::uint8_t>(fields.aint_size() - 1));
    if (!global.field.empty()) {
        intarray own_fields;
        own_fields.entries = global.field;
        AddLocalSsnNode(intarray{global.field[0]}, own_fields, 0);
    }
    for (const intarray& fields : field_lists) {
        for (std::size_t level = 1; level + 2 <= fields.aint_size(); ++level) {
            intarray key;
            for (std::size_t entry = 0; entry <= level; ++entry) key.add_aint(fields.aint(entry));
            AddLocalSsnNode(key, fields, static_cast<std::uint8_t>(level));
        }
    }
}

template <class Step>
void ZrP2pNetwork::for_each_node(Step step) {
    // A step may re-key a node, so the walk holds the nodes and not the map's order.
    std::vector<ZrNode*> nodes;
    nodes.reserve(nodes_.size());
    for (auto& [key, node] : nodes_) nodes.push_back(node.get());
    for (ZrNode* node : nodes) step(*node);
}

void ZrP2pNetwork::on_timeout(std::uint32_t id) {
    LocalNodeInfo& local = GetLocalNodeInfo();
    switch (static_cast<timer_id>(id)) {
    case timer_id::upkeep: for_each_node([](ZrNode& node) { node.OnTick(); }); break;
    case timer_id::report: for_each_node([](ZrNode& node) { node.ReportStatistics(); }); break;
    case timer_id::sn_check:
        for_each_node([](ZrNode& node) { node.CheckSns(); });
        if (local.is_local_ssn) break;
        if (local.state == node_state::all_sns_lost) {
            local.state = node_state::initial;
            Start();
        } else if (local.state == node_state::sn_lookup_failed && enabled_) {
            Join();
        }
        break;
    case timer_id::copy_lists: CopyNodeLists(); break;
    case timer_id::ssn_records: RefreshNodeData(); break;
    }
}

void ZrP2pNetwork::CopyNodeLists() {
    const LocalNodeInfo& local = GetLocalNodeInfo();
    if (local.is_local_ssn || local.state != node_state::joined || nodes_.size() != 1) return;
    const ZrNode& node = *nodes_.begin()->second;
    std::vector<netid> sns, siblings;
    node.live_sn_netids(sns);
    node.live_sibling_netids(siblings);
    std::map<netid, ipport> children;
    for (const auto& child : node.children())
        if (child->live() && child->socket())
            children.emplace(child->remote, endpoint_address(child->socket()->remote()));

    const std::scoped_lock guard(lock_);
    sn_copy_ = std::move(sns);
    sibling_copy_ = std::move(siblings);
    child_copy_ = std::move(children);
    own_copy_ = local.global_netid;
}

void ZrP2pNetwork::RefreshNodeData() {
    const LocalNodeInfo& local = GetLocalNodeInfo();
    if (!local.is_local_ssn || local.state != node_state::joined) return;
    std::vector<node_data> records;
    for (const auto& [key, node] : nodes_) {
        node_data& record = records.emplace_back();
        record.id = node->own_netid();
        append_all(node->sns(), record.sns);
        append_all(node->children(), record.children);
        append_all(node->siblings(), record.siblings);
    }
    const std::scoped_lock guard(lock_);
    node_records_ = std::move(records);
}

int ZrP2pNetwork::GetLocalNetId(netid& out) {
    const std::scoped_lock guard(lock_);
    out = own_copy_;
    if (out.field.empty()) {
        out.field = field_info_copy_.entries;
        out.level = static_cast<std::uint8_t>(out.field.size());
    }
    return 0;
}

// The settings record is the framework thread's, and goes at the stop: other threads read this copy.
void ZrP2pNetwork::CopyFieldInfo() {
    const intarray fields = P2pNetWorkSetting::Instance().field_info();
    const std::scoped_lock guard(lock_);
    field_info_copy_ = fields;
}

int ZrP2pNetwork::GetSnList(std::vector<netid>& out) {
    const std::scoped_lock guard(lock_);
    out.insert(out.end(), sn_copy_.begin(), sn_copy_.end());
    return 0;
}

int ZrP2pNetwork::GetSiblingList(std::vector<netid>& out) {
    const std::scoped_lock guard(lock_);
    out.insert(out.end(), sibling_copy_.begin(), sibling_copy_.end());
    return 0;
}

int ZrP2pNetwork::GetChildList(std::vector<netid>& out) {
    const std::scoped_lock guard(lock_);
    for (const auto& [child, address] : child_copy_) out.push_back(child);
    return 0;
}

int ZrP2pNetwork::GetChildAddress(const netid& child, ipport& out) {
    const std::scoped_lock guard(lock_);
    const auto found = child_copy_.find(child);
    if (found == child_copy_.end()) return -1;
    out = found->second;
    return 0;
}

std::vector<ZrP2pNetwork::node_data> ZrP2pNetwork::GetNodeData() {
    const std::scoped_lock guard(lock_);
    return node_records_;
}

ZrNode* ZrP2pNetwork::FindNode(const intarray& key) const {
    const auto found = nodes_.find(key);
    return found == nodes_.end() ? nullptr : found->second.get();
}

ZrNode* ZrP2pNetwork::OwnNode() const {
    return FindNode(GetLocalNodeInfo().global_netid.fields_to_level());
}

ZrNode* ZrP2pNetwork::NodeResponsibleFor(const netid& id) const {
    return FindNode(responsible_key(id));
}

bool ZrP2pNetwork::HasNodeFor(const netid& handshaker) const {
    return NodeResponsibleFor(handshaker) != nullptr;
}

int ZrP2pNetwork::GetPeerSn(const netid& peer, IGetSnCallBack* callback, std::uint32_t request_id) {
    const LocalNodeInfo& local = GetLocalNodeInfo();
    if (!callback || local.state != node_state::joined) return -1;
    ZrNode* node = OwnNode();
    if (!node) return -1;
    const netid& global = local.global_netid;

    if (global.level == 0 && peer.level == 0) {
        std::vector<netid> siblings;
        node->live_sibling_netids(siblings);
        callback->OnGetSn({siblings.begin(), siblings.end()});
        return 0;
    }

    std::set<ipport> local_sns;
    FindPeerSnAddresses(peer, local_sns);
    if (global.has_single_ipport() && local_sns.contains(global.ipport(0))) {
        std::vector<netid> chosen;
        node->SelectSnsFor(peer, chosen, nullptr, node->siblings(), true);
        callback->OnGetSn({chosen.begin(), chosen.end()});
        return 0;
    }

    std::vector<ipport> candidates;
    const intarray key = responsible_key(peer);
    SnCache& cache = SnCache::Instance();
    std::set<netid> cached;
    if (cache.Select(key, cached, {}, peer_sn_candidates) && !cache.IsSnFor(key)) {
        for (const netid& sn : cached)
            if (sn.ipport_size() != 0 && !same_host_and_port(sn.ipport(0), cache.ssn_address()))
                candidates.push_back(sn.ipport(0));
    }
    for (const ipport& address : local_sns)
        if (std::ranges::find(candidates, address) == candidates.end()) candidates.push_back(address);

    auto lookup = std::make_unique<GetSnObj>(callback);
    lookup->set_request_id(request_id);
    lookup->set_netid(peer);
    lookup->set_candidates(candidates);
    lookup->set_spare(std::move(candidates));
    GetSnObj& started = *lookup;
    DeleteObjManager::Instance().add(lookup.release());
    started.Start();
    return 0;
}

int ZrP2pNetwork::FindPeerSnAddresses(const netid& peer, std::set<ipport>& out) {
    const LocalNodeInfo& local = GetLocalNodeInfo();
    if (local.is_local_ssn || local.state != node_state::joined) return -1;
    const netid& global = local.global_netid;
    if (!global.field.empty() && !peer.field.empty() && global.field[0] != peer.field[0]) return -1;
    ZrNode* node = OwnNode();
    if (!node) return -1;

    std::vector<netid> chosen;
    const intarray own_key = global.fields_to_level();
    if (own_key == peer.fields_to_level() && global.level == 0) {
        chosen.push_back(global);
    } else if (overlay::is_sn(global) && own_key.is_prefix_of(peer.fields_to_level())) {
        netid below = peer;
        below.level = static_cast<std::uint8_t>(global.level + 1);
        node->SelectSnsFor(below, chosen, nullptr, node->siblings(), true);
        // When this node is one of the peer's SNs at that level, the peer's own SNs are among its children.
        if (!overlay::is_lowest_sn_level(global) && holds(chosen, node->own_netid())) {
            below.level = static_cast<std::uint8_t>(global.level + 2);
            node->SelectSnsFor(below, chosen, nullptr, node->children(), false);
        }
    } else {
        node->live_sn_netids(chosen);
    }
    for (const netid& sn : chosen)
        if (sn.has_single_ipport()) out.insert(sn.ipport(0));
    return out.empty() ? -1 : 0;
}

int ZrP2pNetwork::PostMessage(std::uint32_t id, std::uint16_t type, std::string text, std::vector<intarray> receivers,
                              std::uint32_t lifetime) {
    const LocalNodeInfo& local = GetLocalNodeInfo();
    if (!local.is_local_ssn || local.state != node_state::joined) return -1;
    MessageHandler& messages = MessageHandler::Instance();
    if (messages.has(id)) return 0;
    stored_message message{.sender = local.global_netid,
                           .id = id,
                           .type = type,
                           .text = std::move(text),
                           .lifetime = lifetime,
                           .time_stamp = platform::calendar_seconds(),
                           .receivers = std::move(receivers)};
    if (!messages.add(message)) return -1;
    for_each_node([&](ZrNode& node) { node.AnnounceMessage(message); });
    return 0;
}

bool ZrP2pNetwork::OnHandshake(const overlay::commandhandshake& handshake,
                               std::unique_ptr<NodeConnection>& connection) {
    ZrNode* node = NodeResponsibleFor(handshake.mynetid);
    if (!node) return false;
    node->AcceptHandshake(handshake, std::move(connection));
    return true;
}

int ZrP2pNetwork::PromoteChild(const intarray& fields, const std::string& peer_id) {
    ZrNode* node = FindNode(fields);
    return node ? node->PromoteChildByPeerId(peer_id) : -1;
}

int ZrP2pNetwork::DropConnection(const netid& id) {
    ZrNode* node = NodeResponsibleFor(id);
    return node ? node->MarkDead(id) : -1;
}

bool ZrP2pNetwork::RekeyNode(const intarray& old_key, const intarray& new_key) {
    if (old_key == new_key) return true;
    const auto found = nodes_.find(old_key);
    if (found == nodes_.end() || nodes_.size() != 1) return false;
    std::unique_ptr<ZrNode> node = std::move(found->second);
    nodes_.erase(found);
    nodes_.emplace(new_key, std::move(node));
    return true;
}

std::uint32_t ZrP2pNetwork::SingleNodeChildCount() {
    return nodes_.size() == 1 ? static_cast<std::uint32_t>(nodes_.begin()->second->children().size()) : 0;
}

void ZrP2pNetwork::Restart() {
    post_message(id_of(message_id::restart));
}

void ZrP2pNetwork::RestartAs(const netid& id) {
    imposed_netid_ = id;
    post_message(id_of(message_id::restart));
}

void ZrP2pNetwork::on_message(std::uint32_t id, std::uintptr_t /*param1*/, std::uintptr_t /*param2*/) {
    if (static_cast<message_id>(id) != message_id::restart) return;
    GetLocalNodeInfo().state = node_state::initial;
    std::optional<netid> imposed = std::move(imposed_netid_);
    Stop();
    imposed_netid_ = std::move(imposed);
    Start();
}

int ZrP2pNetwork::Stop() {
    delete_all_operations();
    nodes_.clear(); // the local SSN's nodes too, or they would outlive everything they use
    kill_all_timers();
    if (ServerSnSession* session = ServerSnSession::existing()) session->Stop();
    ServerSnSession::Destroy();
    if (up_) take_down();
    return 0;
}

void ZrP2pNetwork::take_down() {
    up_ = false;
    statistics_started_ = false;
    nodes_.clear();
    kill_all_timers();
    DeleteObjManager::Destroy();
    MeRelayManager::Destroy();
    HandlerRegistry::Destroy();
    P2pConnectionHandler::Destroy();
    ReportStatisticClient::Destroy();
    SessionManager::Destroy();
    SnCache::destroy();
    P2pNetWorkSetting::destroy();
    CmdStatisticRecorder::Destroy();
    UniqIDGenerator::destroy();
    FqsClient::Destroy();
    if (MessageHandler* messages = MessageHandler::existing(); messages && messages->loaded()) {
        messages->save();
        MessageHandler::Destroy();
    }
    TcpListener::Destroy();
    if (P2pNetworkStat* statistics = P2pNetworkStat::existing()) statistics->Stop();
    LocalNodeInfo::destroy();
    {
        const std::scoped_lock guard(lock_);
        sn_copy_.clear();
        sibling_copy_.clear();
        child_copy_.clear();
        node_records_.clear();
    }
    kill_all_timers();
}

} // namespace vantrel
