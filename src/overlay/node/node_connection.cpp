#include "overlay/node/node_connection.h"

#include "foundation/device/asyn_tcp_normal_device.h"
#include "overlay/common/local_node_info.h"
#include "overlay/node/zr_node.h"
#include "overlay/node/zr_node_support.h"
#include "overlay/wire/command_framing.h"
#include "overlay/wire/netid.h"

#include <new>
#include <string>
#include <vector>

namespace vantrel {
namespace {

/// Room for a command's header; the session manager grows the buffer to whatever arrives.
constexpr std::uint32_t first_receive_size = overlay::command_prefix_size;

std::string remote_text(const P2pNetworkSocket& socket) {
    return "remote ip=" + ip_to_string(socket.remote().ip) + ", port=" + std::to_string(socket.remote().port);
}

} // namespace

NodeConnection::NodeConnection(std::unique_ptr<P2pNetworkSocket> socket) : socket_(std::move(socket)) {
    const std::uint32_t now = platform::calendar_seconds();
    last_activity = created = last_sibling_sync = now;
    if (!socket_) return;
    connect_op_ = create_operation();
    receive_op_ = create_operation(first_receive_size);
    send_op_ = create_operation();
    socket_->set_handler(this);
    // Also raises the small bound with which a socket that a peer opened came.
    socket_->set_receive_limit(receive_limit);
    // A socket that a peer opened is connected already.
    if (socket_->state() == P2pNetworkSocket::socket_state::connected)
        state = post_receive() ? connection_state::established : connection_state::dead;
}

// The socket goes first, so that nothing it holds reports to a handler on its way out.
NodeConnection::~NodeConnection() {
    socket_.reset();
    tcp_test_device_.reset();
}

void NodeConnection::take_handshake(const overlay::commandhandshake& handshake) {
    capability = handshake.capability;
    bandwidth = handshake.bandwidth;
    hash_type = handshake.myhashtype;
    public_key = handshake.mypublickey;
    modulus = handshake.mymodulus;
    tcp_port = handshake.tcpport;
}

int NodeConnection::Connect() {
    if (!socket_ || !connect_op_) return -1;
    connect_op_->set_type(operation_kind::connect);
    return socket_->connect(connect_op_, nullptr);
}

int NodeConnection::Send(const_bytes bytes) {
    if (!socket_) return -1;
    if (!send_op_ || bytes.size() > overlay::max_command_length || !send_op_->ensure_buffer(size32(bytes))) {
        fail();
        return -1;
    }
    copy_bytes(send_op_->buffer(), bytes);
    send_op_->set_data_range(0, size32(bytes));
    send_op_->set_type(operation_kind::send);
    // The session manager copies the payload, and tells this connection, as the request's sink, how it went.
    if (socket_->send(send_op_, this) != 0) {
        fail();
        return -1;
    }
    if (GetLocalNodeInfo().is_local_ssn) send_op_->free_buffer();
    return 0;
}

void NodeConnection::StartTcpTest() {
    if (!socket_ || tcp_test_op_) return;
    try {
        tcp_test_device_ = std::make_unique<asyn_tcp_normal_device>();
    } catch (const std::bad_alloc&) {
        return; // no socket to test with: the remote stays untested, so unreachable
    }
    tcp_test_op_ = create_operation();
    if (!tcp_test_op_) {
        tcp_test_device_.reset();
        return;
    }
    tcp_test_op_->set_type(operation_kind::server_connect);
    tcp_test_device_->connect(*tcp_test_op_, ip_to_string(socket_->remote().ip), tcp_port, 0);
}

bool NodeConnection::post_receive() {
    if (!receive_op_) return false; // no memory for it
    receive_op_->set_type(operation_kind::receive);
    return socket_->receive(receive_op_) == 0;
}

void NodeConnection::on_complete(asyn_io_operation& operation) {
    const io_result result = operation.get_result();
    if (&operation == tcp_test_op_) {
        if (result.ok()) tcp_reachable = true;
        tcp_test_device_.reset();
        return;
    }
    if (&operation == connect_op_) {
        // A connect moves no bytes: an answer with none is its success.
        if (!result.ok()) {
            node_log("connect failed, " + remote_text(*socket_) + ", error code=" + std::to_string(result.error));
            return fail();
        }
        return on_connected(*socket_);
    }
    if (&operation == receive_op_) {
        if (!result.ok() || result.bytes == 0) return fail();
        // Copied out, because the next receive may fill the buffer at once, and posted before the owner hears of the
        // command: its handling may end this connection.
        const const_bytes window = operation.transferred();
        const std::vector<std::uint8_t> command(window.begin(), window.end());
        if (!post_receive()) return fail();
        if (owner) owner->OnReceive(*this, command);
        return;
    }
    if (&operation == send_op_ && (!result.ok() || result.bytes == 0)) fail();
}

void NodeConnection::on_connected(P2pNetworkSocket& /*socket*/) {
    // A connection that its node has given up stays given up.
    if (state == connection_state::dead) return;
    state = connection_state::established;
    if (!post_receive()) return fail();
    node_log("connect success, " + remote_text(*socket_));
    if (owner) owner->SendHandshake(*this);
}

void NodeConnection::on_failed(P2pNetworkSocket& /*socket*/) {
    fail();
}

void NodeConnection::on_sent(P2pNetworkSocket& /*socket*/) {
    if (owner) owner->OnSent(*this);
}

void NodeConnection::fail() {
    if (state == connection_state::dead) return;
    state = connection_state::dead;
    if (owner) owner->OnConnectionClosed(*this);
}

} // namespace vantrel
