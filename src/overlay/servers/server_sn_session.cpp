#include "overlay/servers/server_sn_session.h"

#include "foundation/store/setting.h"
#include "foundation/store/stat_data.h"
#include "overlay/common/local_node_info.h"
#include "overlay/common/p2p_network_setting.h"
#include "overlay/servers/server_sn_selection.h"
#include "overlay/servers/server_sn_text.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/dotted_text.h"
#include "overlay/wire/ring_keys.h"

#include <algorithm>
#include <mutex>

namespace vantrel {
namespace {

ServerSnSession* the_session = nullptr;
std::atomic<IServerSnCallBack*> the_receiver{nullptr};

const std::string server_section = "ServerSnInfo";
const std::string relay_section = "RelaySnInfo";
constexpr std::uint16_t default_port = 8888;
constexpr std::uint16_t no_version = 0;

/// Reads `count` entries "prefix0", "prefix1", ... and keeps those that `read` accepts.
template <class Item>
std::vector<Item> load_entries(const std::string& section, const std::string& count_key, const std::string& prefix,
                               std::optional<Item> (*read)(std::string_view)) {
    const std::int32_t count = get_stored_count(section, count_key);
    std::vector<Item> items;
    for (std::int32_t index = 0; index < count; ++index) {
        const std::string text = setting::get_string(section, prefix + std::to_string(index), "");
        if (text.empty()) continue;
        if (auto item = read(text)) items.push_back(std::move(*item));
    }
    return items;
}

template <class Item>
void save_entries(const std::string& section, const std::string& count_key, const std::string& prefix,
                  const std::vector<Item>& items, std::string (*text_of_item)(const Item&)) {
    setting::set_int(section, count_key, static_cast<std::int32_t>(items.size()));
    for (std::size_t index = 0; index < items.size(); ++index)
        setting::set_string(section, prefix + std::to_string(index), text_of_item(items[index]));
}

const overlay::netid& own_netid() {
    return GetLocalNodeInfo().global_netid;
}

std::uint32_t key_of(const overlay::netid& peer) {
    return overlay::peer_id_key(peer.peerid, P2pNetWorkSetting::Instance().ssn_peer_id);
}

void log_event(std::string_view text) {
    NetworkEventRecorder::Instance().record(text);
}

} // namespace

ServerSnSession& ServerSnSession::Instance(ServerSnConnection::device_maker make_device) {
    if (!the_session) the_session = new ServerSnSession(std::move(make_device));
    return *the_session;
}

ServerSnSession* ServerSnSession::existing() {
    return the_session;
}

void ServerSnSession::Destroy() {
    delete std::exchange(the_session, nullptr);
}

ServerSnSession::ServerSnSession(ServerSnConnection::device_maker make_device) : make_device_(std::move(make_device)) {
    Load();
}

ServerSnSession::~ServerSnSession() {
    Stop();
}

void ServerSnSession::Load() {
    const std::scoped_lock guard(lock_);
    server_sns_ = load_entries<overlay::netid>(server_section, "ServerSnCount", "ServerSnInfo_", read_server_sn_text);
    server_sn_version_ = get_stored_number(server_section, "ServerSnVersion", no_version);
    server_domains_ =
        load_entries<domain_record>(server_section, "ServerDomainCount", "ServerDomainInfo_", read_domain_text);
    host_name_ = setting::get_string(server_section, "ServerSnHost", std::string(P2pNetWorkSetting::default_host));
    host_udp_port_ = get_stored_number(server_section, "ServerSnUdpPort", default_port);
    host_address_ = {0, host_udp_port_, get_stored_number(server_section, "ServerSnTcpPort", default_port)};

    relay_sns_ = load_entries<overlay::relaysninfo>(relay_section, "RelaySnCount", "RelaySnInfo_", read_relay_sn_text);
    relay_sn_version_ = get_stored_number(relay_section, "RelaySnVersion", no_version);
    relay_domains_ =
        load_entries<domain_record>(relay_section, "RelayDomainCount", "RelayDomainInfo_", read_domain_text);
}

void ServerSnSession::Save() const {
    {
        const std::scoped_lock guard(lock_);
        save_entries(server_section, "ServerSnCount", "ServerSnInfo_", server_sns_, server_sn_text);
        setting::set_int(server_section, "ServerSnVersion", server_sn_version_);
        save_entries(server_section, "ServerDomainCount", "ServerDomainInfo_", server_domains_, domain_text);
        save_entries(relay_section, "RelaySnCount", "RelaySnInfo_", relay_sns_, relay_sn_text);
        setting::set_int(relay_section, "RelaySnVersion", relay_sn_version_);
        save_entries(relay_section, "RelayDomainCount", "RelayDomainInfo_", relay_domains_, domain_text);
    }
    zrp2p::stat_data::instance().save();
}

void ServerSnSession::Start() {
    if (std::exchange(started_, true)) return;
    // The transfer layer makes the probe and ends it: the session only starts it and hears its result.
    if (udp_detector* detector = udp_detector::existing()) detector->add_listener(*this);
    chosen_ = get_server_sn_list(own_netid());
    if (chosen_.empty()) return resolve_host();
    start_probe(chosen_.begin()->ipport(0));
    for (const overlay::netid& server : chosen_) connections_.push_back(open_connection(server));
}

void ServerSnSession::Stop() {
    for (const auto& link : connections_) {
        link->send_logout();
        link->close();
    }
    connections_.clear();
    leaving_.clear();
    host_.reset();
    chosen_.clear();
    if (udp_detector* detector = udp_detector::existing()) detector->remove_listener(*this);
    kill_all_timers();
    if (resolving_) delete_operation(std::exchange(resolving_, nullptr));
    started_ = false;
}

void ServerSnSession::set_receiver(IServerSnCallBack* receiver) {
    the_receiver.store(receiver);
}

std::int32_t ServerSnSession::send_to_server_sn(const_bytes data, const overlay::ipport& server) {
    const auto found =
        std::ranges::find_if(connections_, [&](const auto& link) { return link->server_address() == server; });
    if (found == connections_.end()) return -1;
    (*found)->send_session_packed(data);
    return 0;
}

std::set<overlay::netid> ServerSnSession::get_server_sn_list(const overlay::netid& peer) const {
    const std::uint32_t key = key_of(peer);
    const std::scoped_lock guard(lock_);
    return select_server_sns(peer, key, server_sns_, server_domains_);
}

std::vector<overlay::netid> ServerSnSession::get_relay_sn_list(const overlay::intarray& a,
                                                               const overlay::intarray& b) const {
    const std::scoped_lock guard(lock_);
    return select_relay_sns(a.entries, b.entries, relay_sns_, relay_domains_);
}

bool ServerSnSession::is_same_server_sn_domain(const overlay::intarray& a, const overlay::intarray& b) const {
    const std::scoped_lock guard(lock_);
    return domain_of(a.entries, server_domains_, record_match::last) ==
           domain_of(b.entries, server_domains_, record_match::last);
}

server_sn_link_owner::list_versions ServerSnSession::versions() const {
    const std::scoped_lock guard(lock_);
    return {server_sn_version_, relay_sn_version_};
}

std::vector<const ServerSnConnection*> ServerSnSession::connections() const {
    std::vector<const ServerSnConnection*> links;
    for (const auto& link : connections_) links.push_back(link.get());
    return links;
}

std::vector<overlay::netid> ServerSnSession::server_sn_list() const {
    const std::scoped_lock guard(lock_);
    return server_sns_;
}

std::vector<overlay::relaysninfo> ServerSnSession::relay_sn_list() const {
    const std::scoped_lock guard(lock_);
    return relay_sns_;
}

void ServerSnSession::resolve_host() {
    if (resolving_) return;
    resolving_ = create_operation();
    if (!resolving_) return set_timer(retry_delay, resolve_timer);
    resolving_->set_type(operation_kind::resolve);
    if (!resolver_.resolve(*resolving_, host_name_)) {
        delete_operation(std::exchange(resolving_, nullptr));
        set_timer(retry_delay, resolve_timer);
    }
}

void ServerSnSession::on_complete(asyn_io_operation& operation) {
    if (&operation != resolving_) return;
    resolving_ = nullptr; // a later resolution may start, whatever came of this one
    const auto found = operation.get_result().ok() ? asyn_dns::get_result(operation) : std::nullopt;
    delete_operation(&operation);
    if (!found || found->addresses.empty()) {
        log_event("resolve server sn host failed: " + host_name_);
        return set_timer(retry_delay, resolve_timer);
    }
    const std::string& dotted = found->addresses.front();
    host_address_.ip = overlay::address_value(dotted);
    start_probe(host_address_);
    open_host_connection();
}

void ServerSnSession::on_timeout(std::uint32_t id) {
    switch (id) {
    case resolve_timer: return resolve_host();
    case host_timer: return open_host_connection();
    default: return;
    }
}

void ServerSnSession::on_udp_detect_result(std::int32_t result, std::int32_t /*round_trip_ms*/,
                                           std::uint32_t /*timeouts*/) {
    if (result != 0) udp_usable_.store(false);
}

void ServerSnSession::start_probe(const overlay::ipport& server) {
    udp_detector* detector = udp_detector::existing();
    if (!detector) return;
    detector->add_detect_server(overlay::dotted_ip(server.ip), server.port);
    detector->start();
}

void ServerSnSession::open_host_connection() {
    host_.reset();
    host_ = std::make_unique<ServerSnConnection>(as_owner(), host_address_, std::string(), make_device_);
    host_->start(false);
}

std::unique_ptr<ServerSnConnection> ServerSnSession::open_connection(const overlay::netid& server) {
    auto link = std::make_unique<ServerSnConnection>(as_owner(), server.ipport(0), server.peerid, make_device_);
    link->start(udp_usable());
    return link;
}

void ServerSnSession::follow_chosen() {
    chosen_ = get_server_sn_list(own_netid());
    std::vector<overlay::ipport> wanted;
    for (const overlay::netid& server : chosen_) {
        const overlay::ipport& address = server.ipport(0);
        wanted.push_back(address);
        const auto open =
            std::ranges::find_if(connections_, [&](const auto& link) { return link->server_address() == address; });
        if (open != connections_.end())
            (*open)->cancel_removal();
        else
            connections_.push_back(open_connection(server));
    }
    for (const auto& link : connections_)
        if (std::ranges::find(wanted, link->server_address()) == wanted.end()) link->schedule_removal();
}

void ServerSnSession::on_link_connected(ServerSnConnection& link) {
    if (link.is_host_connection())
        link.send_getconfig();
    else
        link.send_login();
}

void ServerSnSession::on_link_command(ServerSnConnection& link, std::unique_ptr<SsnBaseCmd> command) {
    switch (command->id) {
    case server_sn_command_id::get_config_resp:
        return on_config(link, static_cast<const commandgetconfigresp&>(*command));
    case server_sn_command_id::config_update:
        return on_config_update(link, static_cast<const commandconfigupdate&>(*command));
    case server_sn_command_id::session_packed: {
        const auto& packed = static_cast<const commandsessionpacked&>(*command);
        if (IServerSnCallBack* receiver = the_receiver.load())
            receiver->on_message(bytes_of(packed.data).data(), size32(packed.data), link.server_address());
        return;
    }
    default: return; // the answer to a host-name query is not used
    }
}

void ServerSnSession::on_config(ServerSnConnection& link, const commandgetconfigresp& answer) {
    if (answer.ended_early) {
        // Part of a list is no list: keep what is stored. From the host, ask again as after a broken connection.
        log_event("server sn config answer ends early");
        if (&link == host_.get()) on_link_failed(link);
        return;
    }
    {
        const std::scoped_lock guard(lock_);
        if (answer.result == 0) {
            if (answer.serversn_version > server_sn_version_) {
                server_sn_version_ = answer.serversn_version;
                server_sns_ = answer.serversn_list;
                server_domains_ = answer.serversn_domain;
            }
            if (answer.relaysn_version > relay_sn_version_) {
                relay_sn_version_ = answer.relaysn_version;
                relay_sns_ = answer.relaysn_list;
                relay_domains_ = answer.relaysn_domain;
            }
        }
    }
    Save();
    if (&link == host_.get()) host_.reset(); // `answer` belongs to the caller, not to the connection
    follow_chosen();
}

void ServerSnSession::on_config_update(ServerSnConnection& link, const commandconfigupdate& update) const {
    const list_versions current = versions();
    if (update.ssn_version > current.server_sn || update.rsn_version > current.relay_sn) link.send_getconfig();
}

void ServerSnSession::on_link_failed(ServerSnConnection& link) {
    if (&link == host_.get()) {
        host_->close();
        return set_timer(retry_delay, host_timer);
    }
    link.close();
    link.schedule_reconnect();
    const bool all_retrying = std::ranges::all_of(
        connections_, [](const auto& other) { return other->attempt_state() == ServerSnConnection::attempt::later; });
    if (all_retrying) resolve_host();
}

void ServerSnSession::on_link_removal_due(ServerSnConnection& link) {
    const auto found = std::ranges::find_if(connections_, [&](const auto& other) { return other.get() == &link; });
    if (found == connections_.end()) return;
    leaving_.splice(leaving_.end(), connections_, found);
    link.leave();
}

void ServerSnSession::on_link_left(ServerSnConnection& link) {
    std::erase_if(leaving_, [&](const auto& other) { return other.get() == &link; });
}

} // namespace vantrel
