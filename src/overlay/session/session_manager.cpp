#include "overlay/session/session_manager.h"

#include "overlay/common/uniq_id_generator.h"
#include "platform/clock.h"

#include <algorithm>
#include <utility>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr auto retransmit_interval = 2000ms;
constexpr auto forget_interval = 1000ms;
/// A datagram that waited this long in the framework's queue is stale.
constexpr auto max_queue_age = 5s;
/// A data packet seen again within this time is a duplicate.
constexpr auto duplicate_window = 60s;
constexpr std::uint32_t out_of_memory = 8;

SessionManager* the_manager = nullptr;
std::atomic<std::uint64_t> traffic_counter = 0;

template <class Id>
    requires std::is_enum_v<Id>
constexpr std::uint32_t id_of(Id id) {
    return static_cast<std::uint32_t>(id);
}

void count_traffic(std::size_t bytes) {
    traffic_counter.fetch_add(bytes, std::memory_order_relaxed);
}

/// Copies the payload into the receive, as far as the receive's buffer can be made to hold it.
bool hand_over(const io_request& operation, const_bytes payload, ip_endpoint from) {
    io_request request = operation;
    if (!request.ensure_buffer(size32(payload))) {
        request.complete({.error = out_of_memory});
        return false;
    }
    copy_bytes(request.buffer(), payload);
    request.set_data_range(0, size32(payload));
    request.set_address(from);
    request.complete({.error = 0, .bytes = size32(payload)});
    return true;
}

void complete_held(const io_request& operation, io_result result, std::optional<ip_endpoint> from = {}) {
    io_request request = operation;
    if (!request) return;
    if (from) request.set_address(*from);
    request.complete(result);
}

/// One place among the datagrams that wait for the framework's thread, from the post until the datagram is handled or
/// dropped. Taken on the receiver thread, given back on the framework's.
class waiting_place {
public:
    /// None when `limit` places are taken already.
    static std::optional<waiting_place> take(std::atomic<std::size_t>& taken, std::size_t limit) {
        if (taken.fetch_add(1, std::memory_order_relaxed) < limit) return waiting_place(taken);
        taken.fetch_sub(1, std::memory_order_relaxed);
        return std::nullopt;
    }

    waiting_place(waiting_place&& other) noexcept : taken_(std::exchange(other.taken_, nullptr)) {}
    waiting_place(const waiting_place&) = delete;
    waiting_place& operator=(const waiting_place&) = delete;
    waiting_place& operator=(waiting_place&&) = delete;
    ~waiting_place() {
        if (taken_) taken_->fetch_sub(1, std::memory_order_relaxed);
    }

private:
    explicit waiting_place(std::atomic<std::size_t>& taken) : taken_(&taken) {}

    std::atomic<std::size_t>* taken_;
};

} // namespace

// What the receiver thread hands over to the framework's.
struct SessionManager::received_datagram {
    ip_endpoint sender;
    udp_channel channel;
    std::vector<std::uint8_t> bytes;
    std::chrono::sys_seconds received;
    waiting_place place;
};

SessionManager& SessionManager::Instance(receiver_thread thread) {
    if (!the_manager) the_manager = new SessionManager(thread);
    return *the_manager;
}

SessionManager* SessionManager::existing() {
    return the_manager;
}

void SessionManager::Destroy() {
    delete std::exchange(the_manager, nullptr);
}

std::uint64_t SessionManager::traffic_bytes() {
    return traffic_counter.load(std::memory_order_relaxed);
}

SessionManager::SessionManager(receiver_thread thread) : thread_(thread), udp_(std::make_unique<udp_socket>()) {
    if (thread_ == receiver_thread::owned) start_udp_dispatcher();
}

SessionManager::~SessionManager() {
    // Unbinding waits for a datagram in hand on the receiver thread, so nothing is posted after it.
    udp_->unbind();
    udp_.reset();
    kill_all_timers();
    cancel_messages();
    for (auto& [id, socket] : sockets_) socket->state_ = P2pNetworkSocket::socket_state::idle;
    if (thread_ == receiver_thread::owned) stop_udp_dispatcher();
}

int SessionManager::Start() {
    if (!udp_ || started_) return -1;
    udp_->set_handler(this);
    if (!udp_->bind(udp_channel::overlay)) return -1;
    started_ = true;
    set_timer(retransmit_interval, id_of(timer_id::retransmit), timer_mode::repeating);
    set_timer(forget_interval, id_of(timer_id::forget_received), timer_mode::repeating);
    return 0;
}

int SessionManager::register_socket(P2pNetworkSocket* socket) {
    if (!socket) return -1;
    sockets_[socket->local_id_] = socket;
    return 0;
}

void SessionManager::unregister_socket(P2pNetworkSocket* socket) {
    if (!socket) return;
    const auto found = sockets_.find(socket->local_id_);
    if (found == sockets_.end() || found->second != socket) return;
    sockets_.erase(found);
    waiting_.erase(socket->local_id_);
    drop_requests_of(socket->local_id_);
}

int SessionManager::transmit(const_bytes packet, ip_endpoint destination, udp_channel channel) {
    if (!udp_) return -1;
    return udp_->send_to(packet, destination, channel, cipher_type::plain);
}

std::uint32_t SessionManager::start_request(P2pNetworkSocket& socket, syn_io_handler* sink, request_kind kind,
                                            const_bytes payload) {
    const std::uint32_t sequence = UniqIDGenerator::Instance().next();
    pending_request& request = requests_[sequence];
    request = {.sent_tick = platform::tick_count(),
               .socket_id = socket.local_id_,
               .sink = sink,
               .kind = kind,
               .packet = {},
               .destination = socket.remote_};
    const std::uint32_t remote_id = kind == request_kind::connect ? 0 : socket.remote_id_;
    request.packet.resize(session_header::wire_size + payload.size());
    write_session_header(request.packet, {.a = socket.local_id_, .b = remote_id, .c = sequence});
    copy_bytes(mutable_bytes(request.packet).subspan(session_header::wire_size), payload);
    if (kind == request_kind::data) count_traffic(request.packet.size());
    transmit(request.packet, request.destination);
    return sequence;
}

int SessionManager::connect(P2pNetworkSocket* socket, syn_io_handler* sink) {
    if (!socket) return -1;
    start_request(*socket, sink, request_kind::connect, {});
    return 0;
}

int SessionManager::send(P2pNetworkSocket* socket, syn_io_handler* sink) {
    if (!socket) return -1;
    const mutable_bytes payload = socket->send_op_ ? socket->send_op_.window() : mutable_bytes();
    if (payload.size() > max_payload) return -1;
    start_request(*socket, sink, request_kind::data, payload);
    return 0;
}

int SessionManager::receive(P2pNetworkSocket* socket) {
    if (!socket) return -1;
    if (socket->queue_.empty() || !socket->receive_op_) {
        waiting_.insert(socket->local_id_);
        return 0;
    }
    if (hand_over(socket->receive_op_, socket->queue_.front(), socket->remote_)) socket->queue_.pop_front();
    return 0;
}

int SessionManager::close(P2pNetworkSocket* socket) {
    if (!socket) return -1;
    transmit(session_header_image({.a = 0, .b = socket->remote_id_, .c = 0}), socket->remote_);
    waiting_.erase(socket->local_id_);
    forget_accepted(*socket);
    drop_requests_of(socket->local_id_);
    return 0;
}

void SessionManager::forget_accepted(const P2pNetworkSocket& socket) {
    const std::scoped_lock hold(accepted_lock_);
    accepted_.erase({socket.remote_, socket.remote_id_});
}

void SessionManager::drop_requests_of(std::uint32_t socket_id) {
    std::erase_if(requests_, [socket_id](const auto& entry) { return entry.second.socket_id == socket_id; });
}

P2pNetworkSocket* SessionManager::find(std::uint32_t socket_id) const {
    const auto found = sockets_.find(socket_id);
    return found == sockets_.end() ? nullptr : found->second;
}

// Receiver thread: only the copy and the counters.
void SessionManager::on_datagram(ip_endpoint sender, udp_channel channel, const_bytes payload, cipher_type /*cipher*/) {
    count_traffic(payload.size());
    // Beyond the bound the datagram is dropped, as the system drops what overflows the socket's buffer.
    std::optional<waiting_place> place = waiting_place::take(waiting_datagrams_, max_waiting_datagrams);
    if (!place) return;
    auto* record = new received_datagram{
        sender, channel, {payload.begin(), payload.end()}, platform::calendar_time(), std::move(*place)};
    // The message owns the record from here; a message that could not be posted does not.
    if (!post_message(id_of(message_id::datagram), reinterpret_cast<std::uintptr_t>(record))) delete record;
}

void SessionManager::on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t /*param2*/) {
    if (id != id_of(message_id::datagram)) return;
    const std::unique_ptr<received_datagram> record(reinterpret_cast<received_datagram*>(param1));
    if (platform::calendar_time() - record->received >= max_queue_age) return;
    on_packet(record->sender, record->channel, record->bytes);
}

void SessionManager::free_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t /*param2*/) {
    if (id == id_of(message_id::datagram)) delete reinterpret_cast<received_datagram*>(param1);
}

void SessionManager::on_timeout(std::uint32_t id) {
    if (id == id_of(timer_id::retransmit)) return resend_due_requests();
    if (id == id_of(timer_id::forget_received)) forget_old_data_keys();
}

void SessionManager::on_packet(ip_endpoint sender, udp_channel channel, const_bytes datagram) {
    const auto packet = read_session_packet(datagram);
    if (!packet) return;
    switch (packet->kind) {
    case session_packet_kind::acknowledgement: return on_acknowledgement(sender, packet->header);
    case session_packet_kind::close: return on_peer_close(sender, packet->header.b);
    case session_packet_kind::connect: return on_connect_request(sender, packet->header);
    case session_packet_kind::data: return on_data(sender, channel, *packet);
    }
}

void SessionManager::on_data(ip_endpoint sender, udp_channel channel, const session_packet& packet) {
    const session_header header = packet.header;
    if (!find(header.b)) return;
    // Acknowledged before anything else is checked, so that the sender stops resending whatever becomes of it.
    if (header.c != 0) transmit(session_header_image(header), sender, channel);
    if (header.a == 0 && header.b == 0) return;

    if (!remember_data({sender, header.a, header.c})) return;
    P2pNetworkSocket* socket = find(header.b);
    // Only the peer's own socket, at the peer's address, may put data into a connection.
    if (!socket || socket->remote_id_ != header.a || socket->remote_ != sender) return;
    deliver(*socket, {packet.payload.begin(), packet.payload.end()}, sender);
}

void SessionManager::deliver(P2pNetworkSocket& socket, std::vector<std::uint8_t> payload, ip_endpoint sender) {
    if (waiting_.contains(socket.local_id_) && socket.receive_op_) {
        if (hand_over(socket.receive_op_, payload, sender)) {
            waiting_.erase(socket.local_id_);
            return;
        }
    }
    // A peer may send faster than its socket is read; what lies beyond the owner's bound is dropped, not held.
    if (socket.queue_.size() < socket.receive_limit_) socket.queue_.push_back(std::move(payload));
}

void SessionManager::on_connect_request(ip_endpoint sender, session_header header) {
    std::unique_ptr<P2pNetworkSocket> accepted;
    {
        const std::scoped_lock hold(accepted_lock_);
        if (const auto known = accepted_.find({sender, header.a}); known != accepted_.end()) {
            // The accept was lost: the same answer again.
            transmit(known->second, sender);
            return;
        }
        if (!incoming_) return;
        accepted = std::make_unique<P2pNetworkSocket>(sender);
        accepted->remote_id_ = header.a;
        accepted->state_ = P2pNetworkSocket::socket_state::connected;
        accepted->receive_limit_ = P2pNetworkSocket::accepted_receive_limit;
        const session_header_bytes answer =
            session_header_image({.a = accepted->local_id_, .b = header.a, .c = header.c});
        accepted_[{sender, header.a}] = answer;
        transmit(answer, sender);
    }
    incoming_->Adopt(std::move(accepted));
}

void SessionManager::on_acknowledgement(ip_endpoint sender, session_header header) {
    const auto found = requests_.find(header.c);
    if (found == requests_.end() || found->second.destination != sender) return;
    const pending_request request = std::move(found->second);
    requests_.erase(found);
    P2pNetworkSocket* socket = find(request.socket_id);
    if (!socket) return;

    socket->UpdateRto(platform::tick_count() - request.sent_tick);
    if (request.kind == request_kind::connect) {
        socket->remote_id_ = header.a;
        socket->state_ = P2pNetworkSocket::socket_state::connected;
        if (request.sink) return request.sink->on_connected(*socket);
        return complete_held(socket->connect_op_, {.error = 0, .bytes = 0}, sender);
    }
    if (request.sink) return request.sink->on_sent(*socket);
    complete_held(socket->send_op_, {.error = 0, .bytes = size32(request.packet)}, sender);
}

void SessionManager::on_peer_close(ip_endpoint sender, std::uint32_t socket_id) {
    P2pNetworkSocket* socket = find(socket_id);
    if (!socket || socket->state_ == P2pNetworkSocket::socket_state::idle || socket->remote_ != sender) return;

    io_request* held = nullptr;
    for (io_request* operation : {&socket->connect_op_, &socket->send_op_, &socket->receive_op_}) {
        if (*operation) {
            held = operation;
            break;
        }
    }
    syn_io_handler* const sink = socket->handler_;
    if (!sink && !held) return;

    waiting_.erase(socket->local_id_);
    forget_accepted(*socket);
    drop_requests_of(socket->local_id_);
    if (sink) return sink->on_failed(*socket);
    socket->state_ = P2pNetworkSocket::socket_state::idle;
    complete_held(*held, {.error = 0, .bytes = 0});
}

void SessionManager::resend_due_requests() {
    struct failure {
        std::uint32_t socket_id;
        syn_io_handler* sink;
        request_kind kind;
    };
    std::vector<failure> failures;
    const std::uint32_t now = platform::tick_count();
    for (auto entry = requests_.begin(); entry != requests_.end();) {
        pending_request& request = entry->second;
        const P2pNetworkSocket* socket = find(request.socket_id);
        const std::uint32_t rto = socket ? socket->rto_ms_ : P2pNetworkSocket::initial_rto_ms;
        if (request.resends < max_resends) {
            if (now - request.sent_tick > request.resends * rto) {
                ++request.resends;
                request.sent_tick = now;
                transmit(request.packet, request.destination);
            }
            ++entry;
            continue;
        }
        const bool reported = std::ranges::any_of(
            failures, [&](const failure& earlier) { return earlier.socket_id == request.socket_id; });
        if (!reported) failures.push_back({request.socket_id, request.sink, request.kind});
        entry = requests_.erase(entry);
    }

    // Each report may delete sockets, so every one is looked up again.
    for (const failure& failed : failures) {
        P2pNetworkSocket* socket = find(failed.socket_id);
        if (!socket) continue;
        if (failed.sink) {
            failed.sink->on_failed(*socket);
            continue;
        }
        const io_request& operation = failed.kind == request_kind::connect ? socket->connect_op_ : socket->send_op_;
        complete_held(operation, io_result{.error = request_timed_out});
    }
}

bool SessionManager::remember_data(const data_key& key) {
    const auto [entry, fresh] = received_.try_emplace(key, platform::calendar_time());
    if (!fresh) return false;
    received_order_.push_back(entry);
    if (received_order_.size() > max_remembered_data) forget_oldest_data_key();
    return true;
}

void SessionManager::forget_oldest_data_key() {
    received_.erase(received_order_.front());
    received_order_.pop_front();
}

// Keys are remembered in the order of the clock, so the old ones lead; a clock set back only delays their forgetting.
void SessionManager::forget_old_data_keys() {
    const auto now = platform::calendar_time();
    while (!received_order_.empty() && received_order_.front()->second + duplicate_window < now)
        forget_oldest_data_key();
}

} // namespace vantrel
