#include "servers/command_server.h"

#include "foundation/base/little_endian.h"
#include "servers/output.h"

#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <deque>
#include <memory>
#include <tuple>

namespace vantrel::servers {
namespace {

// While the system is out of descriptors an accept fails at once; trying again at once would only spin.
constexpr std::chrono::milliseconds accept_retry_delay{100};

std::string text_of(const asio::ip::tcp::endpoint& endpoint) {
    return endpoint.address().to_string() + ':' + std::to_string(endpoint.port());
}

} // namespace

/// One peer's commands, read in turn while the answers go out behind one another. Owned by the handlers of its pending
/// operations, so it goes when the last of them has run or been dropped.
class command_server::connection final : public std::enable_shared_from_this<connection> {
public:
    connection(command_server& server, asio::ip::tcp::socket socket, connection_id id)
        : server_(server), socket_(std::move(socket)), deadline_(socket_.get_executor()), id_(id) {}

    void start() {
        asio::error_code error;
        const auto remote = socket_.remote_endpoint(error);
        if (error) return close({}); // gone before it was looked at
        peer_ = text_of(remote);
        read_header();
    }

    void send(byte_vector bytes) {
        if (bytes.empty() || !socket_.is_open()) return;
        unsent_ += bytes.size();
        if (unsent_ > command_framing::most_unsent) return close("it leaves its answers unread");
        outgoing_.push_back(std::move(bytes));
        if (outgoing_.size() == 1) write_next();
    }

    /// An empty reason closes without a word.
    void close(const std::string& reason) {
        if (!socket_.is_open()) return;
        if (!reason.empty()) print_error(server_.name_ + ": " + peer_ + ": " + reason + "; the connection is closed");
        asio::error_code ignored;
        std::ignore = socket_.close(ignored);
        deadline_.cancel();
        server_.forget(id_); // last: the server's handler may send on other connections
    }

private:
    void read_header() {
        arm_deadline();
        frame_.resize(command_framing::header_size);
        asio::async_read(socket_, asio::buffer(frame_),
                         [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                             if (error) return self->stop_reading(error, count);
                             self->read_body();
                         });
    }

    void read_body() {
        const auto length =
            load_little_endian<std::uint32_t>(const_bytes(frame_).subspan(command_framing::length_offset));
        if (length < command_framing::least_length || length > command_framing::most_length)
            return close("a command of length " + std::to_string(length) + " is not between " +
                         std::to_string(command_framing::least_length) + " and " +
                         std::to_string(command_framing::most_length));
        frame_.resize(command_framing::header_size + length);
        asio::async_read(socket_, asio::buffer(frame_.data() + command_framing::header_size, length),
                         [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                             if (error) return self->stop_reading(error, count + command_framing::header_size);
                             self->answer();
                         });
    }

    void answer() {
        auto outcome = server_.answer_(id_, frame_);
        if (const auto* refused = std::get_if<refusal>(&outcome)) return close(refused->reason);
        send(std::move(std::get<byte_vector>(outcome)));
        if (socket_.is_open()) read_header();
    }

    void write_next() {
        asio::async_write(socket_, asio::buffer(outgoing_.front()),
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              if (error) return self->close({});
                              self->unsent_ -= self->outgoing_.front().size();
                              self->outgoing_.pop_front();
                              if (!self->outgoing_.empty()) self->write_next();
                          });
    }

    /// The peer has closed or reset the stream; only inside a command is that worth a word.
    void stop_reading(const asio::error_code& error, std::size_t count) {
        if (error == asio::error::operation_aborted) return;
        close(count == 0 ? std::string() : "the stream ended inside a command");
    }

    /// Restarted for every command.
    void arm_deadline() {
        deadline_.expires_after(server_.idle_limit_);
        deadline_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
            const auto self = weak.lock();
            if (!error && self)
                self->close("no command came for " + std::to_string(self->server_.idle_limit_.count()) + " s");
        });
    }

    command_server& server_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    const connection_id id_;
    std::string peer_;
    byte_vector frame_;
    std::deque<byte_vector> outgoing_; ///< the front is being written
    std::size_t unsent_ = 0;
};

command_server::command_server(asio::io_context& context, const asio::ip::tcp::endpoint& where, std::string name,
                               answerer answer, std::chrono::seconds idle_limit, closed_handler closed)
    : acceptor_(context),
      retry_(context),
      name_(std::move(name)),
      answer_(std::move(answer)),
      idle_limit_(idle_limit),
      closed_(std::move(closed)) {
    asio::error_code error;
    if (!acceptor_.open(where.protocol(), error) &&
        !acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error) && !acceptor_.bind(where, error) &&
        !acceptor_.listen(asio::socket_base::max_listen_connections, error))
        port_ = acceptor_.local_endpoint(error).port();
    if (error) throw std::system_error(error, "the " + name_ + " server cannot listen on " + text_of(where));
    accept();
}

void command_server::accept() {
    acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (!error) {
            const connection_id id = next_id_++;
            const auto opened = std::make_shared<connection>(*this, std::move(socket), id);
            open_.emplace(id, opened);
            opened->start();
            return accept();
        }
        print_error(name_ + ": cannot accept a connection: " + error.message());
        retry_.expires_after(accept_retry_delay);
        retry_.async_wait([this](const asio::error_code& waited) {
            if (!waited) accept();
        });
    });
}

bool command_server::send(connection_id to, byte_vector bytes) {
    const auto found = open_.find(to);
    if (found == open_.end()) return false;
    const auto target = found->second.lock();
    if (!target) return false;
    target->send(std::move(bytes));
    return open_.contains(to);
}

void command_server::forget(connection_id closed) {
    if (open_.erase(closed) != 0 && closed_) closed_(closed);
}

} // namespace vantrel::servers
