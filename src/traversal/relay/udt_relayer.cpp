#include "traversal/relay/udt_relayer.h"

#include "foundation/threading/critical_section.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/ptl_stat.h"
#include "transfer/runtime/udp_sender.h"
#include "traversal/relay/udt_relay_make_pasv_reachable_handler.h"

#include <algorithm>
#include <mutex>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds budget_interval = 100ms;
constexpr std::chrono::milliseconds expiry_interval = 10000ms;
constexpr std::uint32_t slots_per_second = 10;
/// What the counter of relaying time gains at each expiry tick while anything is forwarded.
constexpr std::uint64_t relay_time_per_tick = 11;
constexpr std::uint32_t candidate_capability = 106;
constexpr std::size_t max_candidates = 3;
constexpr std::string_view server_sn_peer_id = "0000000000000ssn";

/// The queue and the budget, taken inside the transfer-layer lock and never the other way round.
zr::win32::multithread::critical_section relay_queue_lock;

bool idle(std::uint32_t last_seen, std::uint32_t now) {
    return now - last_seen >= udt_relayer::idle_limit_seconds;
}

std::uint32_t ipv4_of(const std::string& text) {
    return string_to_ip(text).network_order();
}

/// The target as the request describes it: its id, field list, level and first capability byte.
net_address target_record(const udt_relay_request& request) {
    net_address target;
    target.peer_id = request.remote_peer_id;
    target.field_id = field_id_from_text(request.remote_field_id);
    target.level = static_cast<std::uint8_t>(request.remote_level);
    target.behind_nat = (request.remote_capability & 1U) != 0;
    return target;
}

void answer_requestor(ip_endpoint requestor, std::uint16_t dummy_port, std::uint8_t result) {
    send_plain_extra_cmd(udt_relay_request_response(dummy_port, result), requestor);
}

} // namespace

ip_endpoint udt_relayer::relay_record::requestor() const {
    return {string_to_ip(requestor_ip), requestor_port};
}

ip_endpoint udt_relayer::relay_record::target() const {
    return {ip_address::from_network_order(target_ip), target_port};
}

udt_relayer::udt_relayer(const transfer_settings& settings)
    : speed_limit_(settings.relay_speed_limit_1),
      count_limit_(static_cast<std::uint32_t>(settings.relay_count_limit_1)) {
    udt_timer::set_timer(budget_interval, *this, timer_id::relay_budget);
    udt_timer::set_timer(expiry_interval, *this, timer_id::relay_expiry);
}

udt_relayer::~udt_relayer() {
    udt_timer::kill_timers(*this);
    forwarding_.clear();
    relays_.clear();
    retired_.clear();
}

void udt_relayer::on_timer(timer_id id) {
    if (id == timer_id::relay_budget)
        on_budget_tick();
    else if (id == timer_id::relay_expiry)
        on_expiry_tick();
}

std::optional<udt_relayer::relay_state> udt_relayer::state_of(const name_port_pair& requestor) const {
    const auto found = relays_.find(requestor);
    if (found == relays_.end()) return std::nullopt;
    return found->second->state;
}

udt_relay_make_pasv_reachable_handler* udt_relayer::reaching_handler(const name_port_pair& requestor) const {
    const auto found = relays_.find(requestor);
    return found == relays_.end() ? nullptr : found->second->handler.get();
}

std::size_t udt_relayer::queued_count() const {
    const std::scoped_lock held(relay_queue_lock);
    return queue_.size();
}

std::int32_t udt_relayer::budget() const {
    const std::scoped_lock held(relay_queue_lock);
    return budget_;
}

void udt_relayer::on_relay_request(const std::string& requestor_ip, std::uint16_t requestor_port,
                                   const udt_relay_request& request) {
    name_port_pair key{request.requestor_peer_id, request.requestor_dummy_port};
    const ip_endpoint requestor{string_to_ip(requestor_ip), requestor_port};
    if (const auto known = relays_.find(key); known != relays_.end()) {
        relay_record& record = *known->second;
        record.last_seen = platform::calendar_seconds();
        switch (record.state) {
        case relay_state::reaching_target: break;
        case relay_state::command_sent:
        case relay_state::established: send_relay_command(record); break;
        case relay_state::failed:
            answer_requestor(requestor, request.requestor_dummy_port, udt_relay_request_response::target_unreachable);
            break;
        }
        return;
    }

    ptl_stat::instance().add(counter::requested_relay_all);
    if (relays_.size() >= count_limit_) {
        answer_requestor(requestor, request.requestor_dummy_port, udt_relay_request_response::relay_table_full);
        return;
    }

    auto record = std::make_unique<relay_record>();
    record->relay_seq = static_cast<std::uint16_t>(request.relay_seq);
    record->requestor_peer_id = request.requestor_peer_id;
    record->requestor_ip = requestor_ip;
    record->requestor_port = requestor_port;
    record->requestor_dummy_port = request.requestor_dummy_port;
    record->created = record->last_seen = platform::calendar_seconds();
    record->target_peer_id = request.remote_peer_id;
    record->target_ip = request.remote_ip;
    record->target_port = request.remote_port;
    record->relayer_dummy_port = transfer_layer_registry::next_udt_conn_id();
    record->handler = std::make_unique<udt_relay_make_pasv_reachable_handler>(
        *this, target_record(request), ipv4_of(requestor_ip), request.remote_ip, requestor_port, request.remote_port,
        request.requestor_dummy_port);
    udt_relay_make_pasv_reachable_handler& handler = *record->handler;
    relays_.emplace(std::move(key), std::move(record));
    handler.start();
    delete_retired_handlers();
}

void udt_relayer::on_target_result(std::uint32_t result, udt_relay_make_pasv_reachable_handler& handler,
                                   std::uint32_t /*requestor_ip*/, std::uint32_t target_ip,
                                   std::uint16_t /*requestor_port*/, std::uint16_t target_port,
                                   std::uint16_t /*requestor_dummy_port*/) {
    const auto found =
        std::ranges::find_if(relays_, [&](const auto& entry) { return entry.second->handler.get() == &handler; });
    if (found == relays_.end()) return;
    relay_record& record = *found->second;
    record.result = result;
    if (result == 0) {
        record.state = relay_state::command_sent;
        record.target_ip = target_ip;
        record.target_port = target_port;
        send_relay_command(record);
    } else {
        record.state = relay_state::failed;
        answer_requestor(record.requestor(), record.requestor_dummy_port,
                         udt_relay_request_response::target_unreachable);
    }
    // The handler, and its strategy, may still be on the stack: they go once it has unwound.
    record.handler->stop();
    retired_.push_back(std::move(record.handler));
}

void udt_relayer::send_relay_command(const relay_record& record) const {
    udt_relay_command command;
    command.relay_seq = record.relay_seq;
    command.requestor_peer_id = record.requestor_peer_id;
    command.requestor_dummy_port = record.requestor_dummy_port;
    command.relayer_peer_id = local_peer_id();
    command.relayer_dummy_port = record.relayer_dummy_port;
    send_plain_extra_cmd(command, record.target());
}

void udt_relayer::on_relay_command_response(ip_endpoint sender, const udt_relay_command_response& response) {
    const std::uint32_t sender_ip = sender.ip.network_order();
    for (auto& [key, owned] : relays_) {
        relay_record& record = *owned;
        if (record.target_ip != sender_ip || record.relayer_dummy_port != response.relayer_dummy_port) continue;
        if (record.state == relay_state::command_sent) {
            record.state = relay_state::established;
            ptl_stat::instance().add(counter::requested_relay_succ);
            const std::uint32_t now = platform::calendar_seconds();
            record.last_seen = now;
            forwarding_[{peer_id_hash(record.requestor_peer_id), record.requestor_dummy_port}] = {
                direction::to_target, now, now, sender, record.relayer_dummy_port, record.requestor().ip, &record};
            forwarding_[{peer_id_hash(response.passive_peer_id), record.relayer_dummy_port}] = {
                direction::to_requestor, now, now, record.requestor(), record.requestor_dummy_port, sender.ip, &record};
        }
        answer_requestor(record.requestor(), record.requestor_dummy_port, response.result);
    }
}

bool udt_relayer::relay_packet(ip_endpoint sender, udt_cmd& packet) {
    const std::uint16_t conn_id = packet.sender_conn_id != 0 ? packet.sender_conn_id : packet.receiver_conn_id;
    const auto found = forwarding_.find({packet.sender_tag, conn_id});
    if (found == forwarding_.end()) return false;
    forwarding_entry& entry = found->second;
    const bool to_requestor = entry.way == direction::to_requestor;
    if ((to_requestor ? packet.sender_conn_id : packet.receiver_conn_id) != 0) return false;
    if (sender.ip != entry.source) return false;

    const std::uint32_t now = platform::calendar_seconds();
    entry.last_seen = now;
    entry.relay->last_seen = now;

    packet.sender_tag = local_sender_tag();
    packet.sender_conn_id = to_requestor ? 0 : entry.conn_id;
    packet.receiver_conn_id = to_requestor ? entry.conn_id : 0;

    const std::uint32_t length = packet.size();
    // Nothing could send it, and the queue has no room for it either.
    if (length > udt_cmd::max_encoded_size) return true;
    if (take_budget(length) || packet.id == packet_id::ack || packet.id == packet_id::ping) {
        send_udt_cmd(packet, entry.destination, cipher_type::plain);
        ptl_stat::instance().add(counter::relay_bytes, length);
        return true;
    }

    queued_datagram queued{entry.destination, std::vector<std::uint8_t>(length)};
    try {
        queued.bytes.resize(packet.encode(queued.bytes, packet.sender_tag));
    } catch (const codec_error&) {
        return true; // a packet that does not encode is not relayed
    }
    const std::scoped_lock held(relay_queue_lock);
    queue_.push_back(std::move(queued));
    if (queue_.size() > max_queued) queue_.pop_front();
    return true;
}

bool udt_relayer::take_budget(std::uint32_t length) {
    const std::scoped_lock held(relay_queue_lock);
    if (!queue_.empty() || budget_ < 1) return false;
    budget_ -= static_cast<std::int32_t>(length);
    return true;
}

void udt_relayer::on_budget_tick() {
    delete_retired_handlers();
    const std::uint32_t slot = platform::tick_count() / static_cast<std::uint32_t>(budget_interval.count());
    {
        const std::scoped_lock held(relay_queue_lock);
        if (slot != budget_slot_) {
            budget_slot_ = slot;
            budget_ = speed_limit_ / static_cast<std::int32_t>(slots_per_second) + budget_ / 2;
        }
        while (budget_ > 0 && !queue_.empty()) {
            const queued_datagram& oldest = queue_.front();
            const auto length = static_cast<std::int32_t>(oldest.bytes.size());
            ptl_stat::instance().add(counter::relay_bytes, oldest.bytes.size());
            budget_ -= length;
            send_udp_packet(oldest.destination, oldest.bytes, cipher_type::plain);
            queue_.pop_front();
        }
    }
    udt_timer::set_timer(budget_interval, *this, timer_id::relay_budget);
}

void udt_relayer::on_expiry_tick() {
    const std::uint32_t now = platform::calendar_seconds();
    expire_forwarding_entries(now);
    expire_relays(now);
    udt_timer::set_timer(expiry_interval, *this, timer_id::relay_expiry);
}

void udt_relayer::expire_forwarding_entries(std::uint32_t now) {
    if (!forwarding_.empty()) ptl_stat::instance().add(counter::relay_time, relay_time_per_tick);
    std::erase_if(forwarding_, [&](const auto& entry) { return idle(entry.second.last_seen, now); });
}

void udt_relayer::expire_relays(std::uint32_t now) {
    for (auto it = relays_.begin(); it != relays_.end();) {
        if (!idle(it->second->last_seen, now)) {
            ++it;
            continue;
        }
        remove_forwarding_of(*it->second);
        it = relays_.erase(it);
    }
}

void udt_relayer::remove_forwarding_of(const relay_record& record) {
    std::erase_if(forwarding_, [&](const auto& entry) { return entry.second.relay == &record; });
}

void udt_relayer::delete_retired_handlers() {
    retired_.clear();
}

udt_relayer_query_response relayer_candidates(const udt_relayer_query& query, const std::vector<overlay::netid>& nodes,
                                              std::size_t start) {
    udt_relayer_query_response answer;
    answer.sequence = query.sequence;
    for (std::size_t step = 0; step < nodes.size() && answer.relayers.size() < max_candidates; ++step) {
        const overlay::netid& node = nodes[(start + step) % nodes.size()];
        if (!node.has_single_ipport() || node.peerid == query.requestor_peer_id ||
            node.peerid == query.remote_peer_id || node.peerid == server_sn_peer_id)
            continue;
        answer.relayers.push_back({node.peerid, node.ipport(0).ip, node.ipport(0).port, candidate_capability});
    }
    answer.result =
        answer.relayers.empty() ? udt_relayer_query_response::no_relayer : udt_relayer_query_response::relayers_follow;
    return answer;
}

void answer_udt_relayer_query(ip_endpoint sender, const udt_relayer_query& query) {
    std::vector<overlay::netid> nodes;
    if (ZrP2pNetworkInterface* overlay = ZrP2pNetworkInterface::existing()) overlay->GetNodeList(nodes);
    const std::size_t start = nodes.empty() ? 0 : platform::random_draw() % nodes.size();
    send_plain_extra_cmd(relayer_candidates(query, nodes, start), sender);
}

} // namespace vantrel
