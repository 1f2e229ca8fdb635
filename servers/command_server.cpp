#include "servers/command_server.h"

#include "foundation/base/little_endian.h"
#include "servers/output.h"
#include "servers/reliable_udp_port.h"
#include "servers/stream_link.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <tuple>

namespace vantrel::servers {
namespace {

// While the system is out of descriptors an accept fails at once; trying again at once would only spin.
constexpr std::chrono::milliseconds accept_retry_delay{100};

/// How many numbers that the system chooses for the UDP port are tried for TCP, at most.
constexpr int tries_of_a_chosen_port = 20;

/// What one read takes at most.
constexpr std::size_t read_chunk = std::size_t{64} * 1024;

/// A joined connection stops reading while its partner has this much of its bytes still to send, and reads again
/// once that has fallen below half of it: the slower side sets the pace, and nothing piles up.
constexpr std::size_t relay_window = std::size_t{512} * 1024;

std::string text_of(const asio::ip::address& address, std::uint16_t port) {
    return address.to_string() + ':' + std::to_string(port);
}

/// An address that the system gives as IPv6 but which is IPv4 underneath is taken as the latter; others as 0.0.0.0.
asio::ip::address_v4 v4_of(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return {};
}

} // namespace

/// A TCP socket as a stream link. Its handlers hold only the socket's lifetime token, so closing it, or dropping it,
/// silences them. A write is made of several system calls, and a part that has gone out may already be waiting to be
/// reported when the link is dropped: its handler holds the socket too, so that what follows finds it closed, not gone.
class command_server::tcp_link final : public stream_link {
public:
    tcp_link(asio::ip::tcp::socket socket, peer_endpoint peer)
        : socket_(std::make_shared<asio::ip::tcp::socket>(std::move(socket))),
          peer_(std::move(peer)),
          alive_(std::make_shared<bool>(true)) {}
    ~tcp_link() override { close(); }

    void read_some(mutable_bytes into, read_done done) override {
        socket_->async_read_some(
            asio::buffer(into.data(), into.size()),
            [alive = std::weak_ptr(alive_), done = std::move(done)](const asio::error_code& error, std::size_t count) {
                if (alive.expired()) return;
                done(error ? 0 : count);
            });
    }

    void write(const_bytes bytes, write_done done) override {
        asio::async_write(*socket_, asio::buffer(bytes.data(), bytes.size()),
                          [alive = std::weak_ptr(alive_), socket = socket_,
                           done = std::move(done)](const asio::error_code& error, std::size_t) {
                              if (alive.expired()) return;
                              done(!error);
                          });
    }

    // Whatever has been written has reached the system, which sends it before the end of the stream.
    void close() override {
        if (!socket_->is_open()) return;
        alive_.reset();
        asio::error_code ignored;
        std::ignore = socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        std::ignore = socket_->close(ignored);
    }

    peer_endpoint peer() const override { return peer_; }

private:
    std::shared_ptr<asio::ip::tcp::socket> socket_;
    peer_endpoint peer_;
    std::shared_ptr<bool> alive_; ///< gone once closed
};

class command_server::udp_side final : public reliable_udp_port {
public:
    using reliable_udp_port::reliable_udp_port;
};

/// One peer's commands, read in turn while the answers go out behind one another; or, once joined, the bytes that
/// pass between two peers. Owned by the server while it is open.
class command_server::connection final : public std::enable_shared_from_this<connection> {
public:
    connection(command_server& server, std::shared_ptr<stream_link> link, connection_id id)
        : server_(server),
          link_(std::move(link)),
          peer_(link_->peer()),
          peer_text_(text_of(peer_.ip, peer_.port)),
          deadline_(server.acceptor_.get_executor()),
          id_(id),
          chunk_(read_chunk) {}

    void start() {
        arm_deadline();
        read_more();
    }

    const peer_endpoint& peer() const { return peer_; }
    bool open() const { return open_; }
    bool joinable() const { return open_ && !closing_ && !partner_; }

    /// A command's answer, or a command of the server's own.
    void send(byte_vector bytes) {
        if (bytes.empty() || !open_ || closing_) return;
        if (unsent_ + bytes.size() > command_framing::most_unsent) return close("it leaves its answers unread");
        queue(std::move(bytes));
    }

    /// An empty reason closes without a word.
    void close(const std::string& reason) {
        if (!open_) return;
        open_ = false;
        const auto keep = shared_from_this(); // the server lets go of it below
        if (!reason.empty())
            print_error(server_.name_ + ": " + peer_text_ + ": " + reason + "; the connection is closed");
        link_->close();
        deadline_.cancel();
        const std::shared_ptr<connection> partner = std::exchange(partner_, nullptr);
        if (partner) partner->finish();
        server_.forget(id_); // last: the server's handler may send on other connections
    }

    /// Closes the connection without a word or the closed handler, as the server goes.
    void drop() {
        open_ = false;
        partner_.reset();
        link_->close();
        deadline_.cancel();
    }

    /// Inside an answer, the bytes behind the command are relayed once the answer has been queued.
    void join(const std::shared_ptr<connection>& partner) {
        partner_ = partner;
        deadline_.cancel();
        if (!answering_) relay_buffered();
    }

private:
    void read_more() {
        if (reading_ || paused_ || !open_ || closing_) return;
        reading_ = true;
        link_->read_some(chunk_, [weak = weak_from_this()](std::size_t count) {
            if (const auto self = weak.lock()) self->on_read(count);
        });
    }

    void on_read(std::size_t count) {
        reading_ = false;
        if (!open_) return;
        if (count == 0) return ended();
        const const_bytes arrived = const_bytes(chunk_).first(count);
        if (partner_) {
            relay(arrived);
            return read_more();
        }
        incoming_.insert(incoming_.end(), arrived.begin(), arrived.end());
        take_commands();
    }

    /// Answers every whole command that has arrived, then reads on.
    void take_commands() {
        std::size_t taken = 0;
        while (open_ && !partner_ && incoming_.size() - taken >= command_framing::header_size) {
            const const_bytes rest = const_bytes(incoming_).subspan(taken);
            const auto length = load_little_endian<std::uint32_t>(rest.subspan(command_framing::length_offset));
            if (length < command_framing::least_length || length > command_framing::most_length)
                return close("a command of length " + std::to_string(length) + " is not between " +
                             std::to_string(command_framing::least_length) + " and " +
                             std::to_string(command_framing::most_length));
            const std::size_t size = command_framing::header_size + length;
            if (rest.size() < size) break;
            taken += size;
            answer(rest.first(size));
        }
        if (!open_) return;
        incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(taken));
        if (partner_) relay_buffered();
        read_more();
    }

    void answer(const_bytes command) {
        arm_deadline();
        answering_ = true;
        auto outcome = server_.answer_(id_, command);
        answering_ = false;
        if (!open_) return;
        if (const auto* refused = std::get_if<refusal>(&outcome)) return close(refused->reason);
        send(std::move(std::get<byte_vector>(outcome)));
        for (byte_vector& relayed : std::exchange(held_, {})) {
            unsent_ -= relayed.size();
            queue(std::move(relayed));
        }
    }

    void queue(byte_vector bytes) {
        unsent_ += bytes.size();
        outgoing_.push_back(std::move(bytes));
        if (outgoing_.size() == 1) write_next();
    }

    void write_next() {
        link_->write(outgoing_.front(), [weak = weak_from_this()](bool taken) {
            if (const auto self = weak.lock()) self->on_written(taken);
        });
    }

    void on_written(bool taken) {
        if (!open_) return;
        if (!taken) return close({});
        unsent_ -= outgoing_.front().size();
        outgoing_.pop_front();
        if (partner_ && partner_->paused_ && unsent_ < relay_window / 2) partner_->resume();
        if (!outgoing_.empty()) return write_next();
        if (closing_) close({});
    }

    // Joined.

    void relay(const_bytes bytes) {
        if (bytes.empty() || !partner_) return;
        partner_->take_relayed(byte_vector(bytes.begin(), bytes.end()));
        if (partner_->unsent_ >= relay_window) paused_ = true;
    }

    /// Bytes from the partner go out behind the answer being made, if any.
    void take_relayed(byte_vector bytes) {
        if (!open_) return;
        if (answering_) {
            unsent_ += bytes.size();
            return held_.push_back(std::move(bytes));
        }
        queue(std::move(bytes));
    }

    void relay_buffered() {
        const byte_vector buffered = std::exchange(incoming_, {});
        relay(buffered);
        read_more();
    }

    void resume() {
        paused_ = false;
        read_more();
    }

    /// The partner has ended: what it sent still goes out, then this closes too.
    void finish() {
        partner_.reset();
        if (!open_) return;
        closing_ = true;
        paused_ = false;
        if (outgoing_.empty()) close({});
    }

    /// The peer has closed or reset the stream; only inside a command is that worth a word.
    void ended() { close(incoming_.empty() || partner_ ? std::string() : "the stream ended inside a command"); }

    /// Restarted for every command.
    void arm_deadline() {
        if (link_->ends_when_silent()) return;
        deadline_.expires_after(server_.idle_limit_);
        deadline_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
            const auto self = weak.lock();
            if (!error && self && !self->partner_)
                self->close("no command came for " + std::to_string(self->server_.idle_limit_.count()) + " s");
        });
    }

    command_server& server_;
    std::shared_ptr<stream_link> link_;
    const peer_endpoint peer_;
    const std::string peer_text_;
    asio::steady_timer deadline_;
    const connection_id id_;
    byte_vector chunk_;
    byte_vector incoming_;             ///< read and not yet taken as commands, or relayed
    std::deque<byte_vector> outgoing_; ///< the front is being written
    std::vector<byte_vector> held_;    ///< relayed while an answer is being made
    std::size_t unsent_ = 0;           ///< outgoing and held
    std::shared_ptr<connection> partner_;
    bool open_ = true;
    bool reading_ = false;
    bool answering_ = false;
    bool paused_ = false;  ///< the partner has too much of this one's bytes to send
    bool closing_ = false; ///< the partner has ended: this one sends what it has, then closes
};

command_server::command_server(asio::io_context& context, const asio::ip::tcp::endpoint& where, std::string name,
                               answerer answer, std::chrono::seconds idle_limit, closed_handler closed,
                               std::optional<datagram_side> udp)
    : acceptor_(context),
      retry_(context),
      name_(std::move(name)),
      answer_(std::move(answer)),
      idle_limit_(idle_limit),
      closed_(std::move(closed)) {
    // Where the system chooses the number, the UDP port comes first, and the number may be taken for TCP: then
    // another is tried.
    const bool number_is_chosen = udp && where.port() == 0;
    asio::ip::tcp::endpoint bound = where;
    for (int tried = 1;; ++tried) {
        if (udp) {
            udp_ =
                std::make_unique<udp_side>(context, asio::ip::udp::endpoint(where.address(), where.port()), name_, *udp,
                                           [this](std::shared_ptr<stream_link> link) { adopt(std::move(link)); });
            bound.port(udp_->port());
        }
        asio::error_code error;
        if (!acceptor_.open(bound.protocol(), error) &&
            !acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error) &&
            !acceptor_.bind(bound, error) && !acceptor_.listen(asio::socket_base::max_listen_connections, error))
            port_ = acceptor_.local_endpoint(error).port();
        if (!error) break;
        if (!number_is_chosen || error != asio::error::address_in_use || tried == tries_of_a_chosen_port)
            throw std::system_error(error, "the " + name_ + " server cannot listen on " +
                                               text_of(bound.address(), bound.port()));
        acceptor_.close();
        udp_.reset();
    }
    accept();
}

command_server::~command_server() {
    for (auto& [id, open] : open_) open->drop();
    open_.clear();
    udp_.reset();
}

void command_server::accept() {
    acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (!error) {
            asio::error_code unknown;
            const auto remote = socket.remote_endpoint(unknown);
            // One gone before it was looked at is let go without a word.
            if (!unknown)
                adopt(std::make_shared<tcp_link>(
                    std::move(socket), peer_endpoint{v4_of(remote.address()), remote.port(), stream_kind::tcp}));
            return accept();
        }
        print_error(name_ + ": cannot accept a connection: " + error.message());
        retry_.expires_after(accept_retry_delay);
        retry_.async_wait([this](const asio::error_code& waited) {
            if (!waited) accept();
        });
    });
}

void command_server::adopt(std::shared_ptr<stream_link> link) {
    const connection_id id = next_id_++;
    const auto opened = std::make_shared<connection>(*this, std::move(link), id);
    open_.emplace(id, opened);
    opened->start();
}

bool command_server::send(connection_id to, byte_vector bytes) {
    const auto found = open_.find(to);
    if (found == open_.end()) return false;
    const std::shared_ptr<connection> target = found->second;
    target->send(std::move(bytes));
    return target->open();
}

std::optional<peer_endpoint> command_server::peer_of(connection_id id) const {
    const auto found = open_.find(id);
    if (found == open_.end()) return std::nullopt;
    return found->second->peer();
}

bool command_server::join(connection_id a, connection_id b) {
    if (a == b) return false;
    const auto first = open_.find(a);
    const auto second = open_.find(b);
    if (first == open_.end() || second == open_.end()) return false;
    const std::shared_ptr<connection> one = first->second;
    const std::shared_ptr<connection> other = second->second;
    if (!one->joinable() || !other->joinable()) return false;
    one->join(other);
    other->join(one);
    return true;
}

bool command_server::send_datagram(const asio::ip::udp::endpoint& to, const_bytes datagram) {
    return udp_ && udp_->send_datagram(to, datagram);
}

void command_server::forget(connection_id closed) {
    if (open_.erase(closed) != 0 && closed_) closed_(closed);
}

} // namespace vantrel::servers
