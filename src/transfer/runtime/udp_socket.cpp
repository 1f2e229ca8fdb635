#include "transfer/runtime/udp_socket.h"

#include "foundation/base/little_endian.h"
#include "foundation/store/setting.h"
#include "foundation/threading/critical_section.h"
#include "foundation/threading/thread.h"
#include "platform/udp_port.h"
#include "platform/wait.h"
#include "transfer/wire/vexa_udp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

constexpr std::uint32_t socket_buffer_size = 0x40000;
/// A longer datagram is lost in the receive.
constexpr std::uint32_t receive_buffer_size = 2880;
constexpr std::uint32_t unscramble_buffer_size = 4320;

constexpr const char* port_section = "p2p_transfer_layer";
constexpr const char* port_key = "port_udp";
constexpr std::int32_t default_port = 5678;
constexpr int binding_candidates = 100;
constexpr std::uint16_t port_step = 10;
/// Reaching this port ends the search for a free one.
constexpr std::uint16_t last_port = 65535;

// Which socket each channel's datagrams go to. The lock is held while a handler runs.
struct channel_table {
    critical_section lock;
    std::map<udp_channel, udp_socket*> sockets;
};

channel_table& channels() {
    static channel_table table;
    return table;
}

/// The socket bound to the channel that `framed` begins with; the caller holds the table's lock.
udp_socket* bound_to(const_bytes framed) {
    if (framed.size() < udp_socket::channel_size) return nullptr;
    const auto& sockets = channels().sockets;
    const auto found = sockets.find(load_little_endian<udp_channel>(framed));
    return found == sockets.end() ? nullptr : found->second;
}

/// The port of setting "port_udp", or the first free one of up to 100 in steps of 10, wrapping at 16 bits.
bool bind_shared_port(platform::udp_port& port) {
    auto candidate = static_cast<std::uint16_t>(setting::get_int(port_section, port_key, default_port));
    for (int tried = 0; tried < binding_candidates; ++tried) {
        if (candidate == last_port) return false;
        if (port.bind(candidate)) return true;
        candidate = static_cast<std::uint16_t>(candidate + port_step);
    }
    return false;
}

/// The datagrams taken from the socket and not yet handled, oldest first; the receiver thread's while it runs. They are
/// taken in batches, and more are taken after every few handled, so that those of a full receive window wait here: the
/// socket's buffer holds fewer of them, and drops the rest.
class arrival_ring {
public:
    using arrival = platform::udp_port::arrival;
    static constexpr std::size_t capacity = 256;
    /// Handled between two batches.
    static constexpr std::size_t handled_per_batch = 16;

    arrival_ring() {
        for (std::size_t slot = 0; slot < capacity; ++slot) arrivals_[slot].room = rooms_[slot];
    }
    arrival_ring(const arrival_ring&) = delete;
    arrival_ring& operator=(const arrival_ring&) = delete;

    bool empty() const { return count_ == 0; }
    void clear() { first_ = count_ = 0; }

    /// Takes what waits in the socket as far as there is room. False when it took nothing.
    bool take_batch(const platform::udp_port& socket) {
        const std::size_t end = (first_ + count_) % capacity;
        const std::size_t room = std::min(capacity - count_, capacity - end);
        if (room == 0) return false;
        const int taken = socket.receive_batch(std::span(arrivals_).subspan(end, room));
        if (taken <= 0) return false;
        count_ += static_cast<std::size_t>(taken);
        return true;
    }

    /// Removes the oldest. Its room keeps the datagram until the next batch is taken.
    const arrival& pop() {
        const arrival& oldest = arrivals_[first_];
        first_ = (first_ + 1) % capacity;
        --count_;
        return oldest;
    }

private:
    std::array<std::array<std::uint8_t, receive_buffer_size>, capacity> rooms_{};
    std::array<arrival, capacity> arrivals_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

/// Keeps one handler's lock entered from one datagram to the next, for as long as the handlers share it.
class lock_run {
public:
    lock_run() = default;
    lock_run(const lock_run&) = delete;
    lock_run& operator=(const lock_run&) = delete;
    ~lock_run() { release(); }

    void hold(critical_section* lock) {
        if (lock == held_) return;
        release();
        if (lock) lock->enter();
        held_ = lock;
    }
    void release() {
        if (held_) std::exchange(held_, nullptr)->leave();
    }

private:
    critical_section* held_ = nullptr;
};

/// Datagrams posted and not yet sent, framed and scrambled as they will leave, oldest first.
class outgoing_queue {
public:
    struct entry {
        std::size_t offset = 0;
        std::size_t size = 0;
        ip_endpoint destination;
    };

    bool empty() const { return entries_.empty(); }
    std::span<const entry> entries() const { return entries_; }
    const_bytes datagram(const entry& queued) const { return const_bytes(bytes_).subspan(queued.offset, queued.size); }

    /// `write` puts the datagram at the start of the room that it is given and gives what it wrote.
    void add(ip_endpoint destination, const auto& write) {
        const std::size_t offset = bytes_.size();
        bytes_.resize(offset + udp_socket::max_datagram_size);
        const std::size_t size = write(mutable_bytes(bytes_).subspan(offset)).size();
        bytes_.resize(offset + size);
        entries_.push_back({offset, size, destination});
    }

    void swap(outgoing_queue& other) noexcept {
        bytes_.swap(other.bytes_);
        entries_.swap(other.entries_);
    }

    /// Keeps the room of a full window's burst, and gives back what a larger one took beyond it.
    void clear() {
        bytes_.clear();
        entries_.clear();
        if (bytes_.capacity() > kept_datagrams * udp_socket::max_datagram_size) {
            std::vector<std::uint8_t>().swap(bytes_);
            std::vector<entry>().swap(entries_);
            bytes_.reserve(kept_datagrams * udp_socket::max_datagram_size);
            entries_.reserve(kept_datagrams);
        }
    }

private:
    static constexpr std::size_t kept_datagrams = 256;

    std::vector<std::uint8_t> bytes_;
    std::vector<entry> entries_;
};

/// The channel and the payload, scrambled when `cipher` says so, at the start of `room`.
const_bytes frame(const_bytes payload, udp_channel channel, cipher_type cipher, mutable_bytes room) {
    store_little_endian(room, channel);
    copy_bytes(room.subspan(udp_socket::channel_size), payload);
    const const_bytes framed = room.first(udp_socket::channel_size + payload.size());
    std::array<std::uint8_t, udp_socket::max_datagram_size> scrambled;
    const const_bytes datagram = vexa_udp::encode(cipher, framed, scrambled);
    if (datagram.data() == framed.data()) return framed;
    return room.first(copy_bytes(room, datagram));
}

/// Whether a payload leaves in one datagram of the shared port.
bool fits(const_bytes payload, cipher_type cipher) {
    const std::uint32_t room = udp_socket::max_datagram_size - (is_scrambler(cipher) ? vexa_udp::max_overhead : 0);
    return payload.size() <= room - udp_socket::channel_size;
}

// Of this thread: whether it posted datagrams that it has not sent, and whether it is sending.
constinit thread_local bool posted_here = false;
constinit thread_local bool sending_here = false;

/// The lock whose holder sends what it posted once it lets go, and not before.
constinit std::atomic<const critical_section*> sending_lock = nullptr;

/// Sends what this thread posted when it goes out of scope, even when a handler threw.
class posted_sender {
public:
    posted_sender() = default;
    posted_sender(const posted_sender&) = delete;
    posted_sender& operator=(const posted_sender&) = delete;
    ~posted_sender();
};

class sending_scope {
public:
    sending_scope() { sending_here = true; }
    sending_scope(const sending_scope&) = delete;
    sending_scope& operator=(const sending_scope&) = delete;
    ~sending_scope() { sending_here = false; }
};

} // namespace

// Owns the shared socket and runs the receiver thread, which hands each datagram to the handler of its channel.
class udp_dispatcher_thread final : public zr::win32::multithread::thread {
public:
    static udp_dispatcher_thread& instance() {
        static udp_dispatcher_thread dispatcher;
        return dispatcher;
    }

    udp_dispatcher_thread(const udp_dispatcher_thread&) = delete;
    udp_dispatcher_thread& operator=(const udp_dispatcher_thread&) = delete;
    ~udp_dispatcher_thread() override { stop(); }

    bool start();
    bool stop();

    /// From any thread.
    int send(const_bytes datagram, ip_endpoint destination);
    void post(ip_endpoint destination, const auto& write);
    void send_posted();
    std::uint16_t local_port();
    void replace_link(datagram_link* link) { link_ = link; }

    /// True when a handler took the datagram, which is at most 2880 bytes as received.
    static bool on_datagram(const_bytes datagram, ip_endpoint sender);
    /// As `on_datagram`, for a caller that holds the channel-table lock; `run` is left holding the handler's lock.
    static bool hand_over(const_bytes datagram, ip_endpoint sender, lock_run& run);

private:
    // The table must outlive the thread, so it is made first.
    udp_dispatcher_thread() { channels(); }

    void run() override;
    /// Until none is left, or a ring's worth has been handled.
    void handle_waiting(const platform::udp_port& socket);
    void transmit(const outgoing_queue& queue);

    std::mutex lifecycle_; ///< keeps starts and stops apart
    bool started_ = false;
    /// Sends share the socket; start and stop, which replace it, have it alone. The receiver thread reads it
    /// without the lock, since it runs only between the two.
    std::shared_mutex socket_guard_;
    std::optional<platform::udp_port> socket_;
    std::atomic<datagram_link*> link_ = nullptr;
    arrival_ring arrivals_;
    std::mutex posting_; ///< guards `outgoing_`
    outgoing_queue outgoing_;
    /// One thread sends at a time, so that the datagrams leave in the order in which they were posted.
    std::mutex sending_;
    outgoing_queue in_transit_; ///< the sending thread's
};

bool udp_dispatcher_thread::start() {
    const std::scoped_lock hold(lifecycle_);
    if (started_) return false;
    {
        const std::unique_lock alone(socket_guard_);
        socket_.emplace();
        if (!socket_->is_open() || !socket_->set_buffer_sizes(socket_buffer_size) || !bind_shared_port(*socket_)) {
            socket_.reset();
            return false;
        }
    }
    arrivals_.clear(); // what the socket before this one left; the thread is not running yet
    try {
        thread::start();
    } catch (const std::system_error&) {
        const std::unique_lock alone(socket_guard_);
        socket_.reset();
        return false;
    }
    started_ = true;
    return true;
}

bool udp_dispatcher_thread::stop() {
    const std::scoped_lock hold(lifecycle_);
    thread::stop();
    const std::unique_lock alone(socket_guard_);
    socket_.reset();
    started_ = false;
    return true;
}

int udp_dispatcher_thread::send(const_bytes datagram, ip_endpoint destination) {
    if (datagram_link* link = link_) return link->send_to(datagram, destination);
    const std::shared_lock sharing(socket_guard_);
    if (!socket_) return -1;
    return socket_->send_to(datagram, destination.ip.network_order(), destination.port);
}

void udp_dispatcher_thread::post(ip_endpoint destination, const auto& write) {
    {
        const std::scoped_lock hold(posting_);
        outgoing_.add(destination, write);
    }
    posted_here = true;
}

// A link that hands a datagram over at once may have its receiver post again during the sending; the loop sends that
// too.
void udp_dispatcher_thread::send_posted() {
    if (!posted_here || sending_here || channels().lock.held_by_this_thread()) return;
    if (const critical_section* deferring = sending_lock; deferring && deferring->held_by_this_thread()) return;
    const std::scoped_lock one_sender(sending_);
    const sending_scope sending;
    for (;;) {
        in_transit_.clear();
        {
            const std::scoped_lock hold(posting_);
            if (outgoing_.empty()) break;
            outgoing_.swap(in_transit_);
        }
        transmit(in_transit_);
    }
    posted_here = false;
}

void udp_dispatcher_thread::transmit(const outgoing_queue& queue) {
    if (datagram_link* link = link_) {
        for (const outgoing_queue::entry& queued : queue.entries())
            link->send_to(queue.datagram(queued), queued.destination);
        return;
    }
    const std::shared_lock sharing(socket_guard_);
    if (!socket_) return;
    std::array<platform::udp_port::departure, platform::udp_port::most_batched> departures;
    std::span<const outgoing_queue::entry> left = queue.entries();
    while (!left.empty()) {
        const std::size_t count = std::min(left.size(), departures.size());
        for (std::size_t index = 0; index < count; ++index) {
            const outgoing_queue::entry& queued = left[index];
            departures[index] = {queue.datagram(queued), queued.destination.ip.network_order(),
                                 queued.destination.port};
        }
        socket_->send_batch(std::span(departures).first(count));
        left = left.subspan(count);
    }
}

std::uint16_t udp_dispatcher_thread::local_port() {
    const std::shared_lock sharing(socket_guard_);
    return socket_ ? socket_->local_port() : 0;
}

void udp_dispatcher_thread::run() {
    if (!socket_) return;
    const platform::udp_port& socket = *socket_;
    for (;;) {
        // A flood of datagrams must not keep the thread from its stop, so it looks at the event between rounds.
        const auto patience = arrivals_.empty() ? std::nullopt : std::optional(std::chrono::milliseconds::zero());
        const auto ready = platform::wait_for_readable({&stop_event().descriptor(), &socket.descriptor()}, patience);
        if (ready == 0) return;
        if (ready == 1 || !arrivals_.empty()) handle_waiting(socket);
    }
}

// Empty and cut datagrams are dropped here. A datagram leaves the ring before it is handled, so that one whose handler
// throws is not handled again.
// The locks are held across the datagrams handled between two batches, and let go between them.
void udp_dispatcher_thread::handle_waiting(const platform::udp_port& socket) {
    std::size_t handled = 0;
    while (handled < arrival_ring::capacity && (arrivals_.take_batch(socket) || !arrivals_.empty())) {
        const posted_sender answers; // what the handlers posted, once both locks are free
        {
            const std::scoped_lock hold(channels().lock);
            lock_run run;
            for (std::size_t in_batch = 0; in_batch < arrival_ring::handled_per_batch && !arrivals_.empty();
                 ++in_batch) {
                const arrival_ring::arrival& next = arrivals_.pop();
                ++handled;
                if (next.length <= 0) continue;
                const ip_endpoint sender{ip_address::from_network_order(next.from.ip), next.from.port};
                hand_over(next.room.first(static_cast<std::size_t>(next.length)), sender, run);
            }
        }
    }
}

bool udp_dispatcher_thread::on_datagram(const_bytes datagram, ip_endpoint sender) {
    const posted_sender answers;
    const std::scoped_lock hold(channels().lock);
    lock_run run;
    return hand_over(datagram, sender, run);
}

bool udp_dispatcher_thread::hand_over(const_bytes datagram, ip_endpoint sender, lock_run& run) {
    if (datagram.size() > receive_buffer_size) return false;
    std::array<std::uint8_t, unscramble_buffer_size> room;
    const vexa_udp::decoded unscrambled = vexa_udp::decode(datagram, room);

    const_bytes framed = unscrambled.datagram;
    cipher_type cipher = unscrambled.cipher;
    udp_socket* socket = bound_to(framed);
    // Plain datagrams can pass for scrambled ones by chance; a channel that only the bytes as sent name decides it.
    if (udp_socket* raw = socket || cipher == cipher_type::plain ? nullptr : bound_to(datagram)) {
        socket = raw;
        framed = datagram;
        cipher = cipher_type::plain;
    }
    if (!socket || !socket->handler_) return false;
    run.hold(socket->handler_->datagram_lock());
    socket->handler_->on_datagram(sender, socket->channel_, framed.subspan(udp_socket::channel_size), cipher);
    return true;
}

void udp_socket::set_handler(iudp_data_handler* handler) {
    if (!handler) return;
    const std::scoped_lock hold(channels().lock);
    handler_ = handler;
}

bool udp_socket::bind(udp_channel channel) {
    if (channel_ != udp_channel::unbound || channel == udp_channel::unbound) return false;
    const std::scoped_lock hold(channels().lock);
    if (!channels().sockets.emplace(channel, this).second) return false;
    channel_ = channel;
    return true;
}

void udp_socket::unbind() {
    if (channel_ == udp_channel::unbound) return;
    const std::scoped_lock hold(channels().lock);
    auto& sockets = channels().sockets;
    if (const auto found = sockets.find(channel_); found != sockets.end() && found->second == this)
        sockets.erase(found);
    channel_ = udp_channel::unbound;
}

int udp_socket::send_to(const_bytes payload, ip_endpoint destination, udp_channel destination_channel,
                        cipher_type cipher) const {
    if (channel_ == udp_channel::unbound || !fits(payload, cipher)) return -1;
    std::array<std::uint8_t, max_datagram_size> room;
    return udp_dispatcher_thread::instance().send(frame(payload, destination_channel, cipher, room), destination);
}

bool udp_socket::post_to(const_bytes payload, ip_endpoint destination, udp_channel destination_channel,
                         cipher_type cipher) const {
    if (channel_ == udp_channel::unbound || !fits(payload, cipher)) return false;
    udp_dispatcher_thread::instance().post(
        destination, [&](mutable_bytes room) { return frame(payload, destination_channel, cipher, room); });
    return true;
}

std::uint16_t udp_socket::local_port() {
    return udp_dispatcher_thread::instance().local_port();
}

bool start_udp_dispatcher() {
    return udp_dispatcher_thread::instance().start();
}

bool stop_udp_dispatcher() {
    return udp_dispatcher_thread::instance().stop();
}

void send_posted_datagrams() {
    udp_dispatcher_thread::instance().send_posted();
}

void send_posted_datagrams_on_release(critical_section& lock) {
    lock.set_release_action(send_posted_datagrams);
    sending_lock = &lock;
}

posted_sender::~posted_sender() {
    send_posted_datagrams();
}

void replace_datagram_link(datagram_link* link) {
    udp_dispatcher_thread::instance().replace_link(link);
}

bool deliver_datagram(const_bytes datagram, ip_endpoint sender) {
    return udp_dispatcher_thread::on_datagram(datagram, sender);
}

} // namespace vantrel
