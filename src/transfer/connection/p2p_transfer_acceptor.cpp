#include "transfer/connection/p2p_transfer_acceptor.h"

#include "foundation/device/whole_window.h"
#include "platform/random.h"
#include "transfer/connection/passive_connection_dispatcher.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/wire/handshake.h"
#include "traversal/broker/asyn_tcp_broker_socket.h"
#include "traversal/tcp/asyn_tcp_vexa_socket.h"

#include <mutex>

namespace vantrel {
namespace {

constexpr std::uint32_t max_listens = 30;

std::uint16_t random_port() {
    constexpr std::uint32_t lowest = 1024;
    constexpr std::uint32_t choices = 64512;
    return static_cast<std::uint16_t>(lowest + platform::random_draw() % choices);
}

handshake decode_handshake(const asyn_io_operation& operation) {
    handshake decoded;
    decoded.decode_all(operation.buffer().first(handshake::wire_size));
    return decoded;
}

void dispatch(std::unique_ptr<p2p_connection> connection, std::uint32_t app_id) {
    if (auto* dispatcher = passive_connection_dispatcher::instance())
        dispatcher->dispatch(std::move(connection), app_id);
}

// A reverse connection for which no socket waits any more (it has timed out, or been closed) is closed. The lock keeps
// the socket that is found from going meanwhile, wherever its owner deletes it.
void hand_to_broker_socket(std::unique_ptr<p2p_connection> connection, std::uint32_t sequence) {
    const std::scoped_lock held(transfer_layer_lock());
    if (asyn_tcp_broker_socket* socket = tcp_broker_socket_table::instance().find(sequence))
        socket->on_reverse_connected(std::move(connection));
}

} // namespace

p2p_transfer_acceptor::p2p_transfer_acceptor()
    : inbox_([this](auto connection, std::uint32_t) { await_handshake(std::move(connection)); }) {}

void p2p_transfer_acceptor::listen(std::uint16_t port) {
    port_ = port;
    failed_listens_ = 0;
    accept_op_ = create_operation();
    if (accept_op_) server_.listen(*accept_op_, port_);
}

void p2p_transfer_acceptor::accept_socket(std::unique_ptr<p2p_connection> connection) {
    inbox_.deliver(std::move(connection));
}

void p2p_transfer_acceptor::on_complete(asyn_io_operation& operation) {
    if (&operation == accept_op_)
        return operation.type() == operation_kind::listen ? on_listen_ended() : on_accept_ended();
    pending_handshake& pending = pending_.at(&operation);
    return pending.reached == stage::peeking ? on_peeked(operation, pending) : on_handshake_read(operation, pending);
}

void p2p_transfer_acceptor::on_listen_ended() {
    if (accept_op_->get_result().ok()) {
        if (const auto address = server_.get_local_address()) port_ = address->port;
        server_.accept(*accept_op_);
    } else if (++failed_listens_ < max_listens) {
        port_ = random_port();
        server_.listen(*accept_op_, port_);
    } else {
        delete_operation(std::exchange(accept_op_, nullptr));
    }
}

void p2p_transfer_acceptor::on_accept_ended() {
    auto device = accept_op_->get_result().ok() ? accept_op_->take_accepted_device() : nullptr;
    server_.accept(*accept_op_); // first, so that a lack of memory below costs this connection only
    if (!device) return;

    // Set to plain, the scrambled device follows whatever the peer does.
    auto unscrambled = std::make_unique<asyn_tcp_vexa_socket>(std::move(device), cipher_type::plain);
    await_handshake(std::make_unique<p2p_connection>(std::move(unscrambled)));
}

void p2p_transfer_acceptor::await_handshake(std::unique_ptr<p2p_connection> connection) {
    asyn_io_operation* operation = create_operation(handshake::max_length);
    if (!operation) return;
    operation->set_data_range(0, handshake::wire_size);
    deadline_.start(*operation); // first, since the peek may be over before it returns
    (pending_[operation].connection = std::move(connection))->peek(*operation);
}

void p2p_transfer_acceptor::on_peeked(asyn_io_operation& operation, pending_handshake& pending) {
    if (!operation.get_result().ok()) return end_wait(operation).reset();

    const handshake peeked = decode_handshake(operation);
    if (!peeked.is_valid()) return dispatch(end_wait(operation), passive_connection_dispatcher::by_first_bytes);
    if (peeked.total_length() < handshake::wire_size) return end_wait(operation).reset();

    // A later version of the handshake may be longer; what follows the known fields is read and ignored.
    pending.reached = stage::reading;
    operation.set_data_range(0, peeked.total_length());
    pending.connection->recv(operation);
}

void p2p_transfer_acceptor::on_handshake_read(asyn_io_operation& operation, const pending_handshake& pending) {
    const window_progress progress = continue_window(*pending.connection, operation);
    if (progress == window_progress::under_way) return;

    const handshake received = decode_handshake(operation);
    auto connection = end_wait(operation);
    if (progress != window_progress::done) return;
    switch (received.what_is_me) {
    case handshake_role::application: return dispatch(std::move(connection), received.user_id);
    case handshake_role::broker_reverse: return hand_to_broker_socket(std::move(connection), received.sequence);
    }
    // Any other role is unknown here, and the connection is closed.
}

std::unique_ptr<p2p_connection> p2p_transfer_acceptor::end_wait(asyn_io_operation& operation) {
    deadline_.stop(operation);
    auto connection = std::move(pending_.extract(&operation).mapped().connection);
    delete_operation(&operation);
    return connection;
}

} // namespace vantrel
