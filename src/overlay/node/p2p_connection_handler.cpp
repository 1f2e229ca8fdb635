#include "overlay/node/p2p_connection_handler.h"

#include "overlay/common/local_node_info.h"
#include "overlay/lookup/get_sn_answer.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/node/node_connection.h"
#include "overlay/node/zr_p2p_network.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/wire/command_factory.h"
#include "overlay/wire/ring_keys.h"
#include "platform/clock.h"

namespace vantrel {

using overlay::commandhandshake;

namespace {

P2pConnectionHandler* the_handler = nullptr;
constexpr std::uint32_t sweep_timer = 0;

bool own_node_is_sn() {
    return overlay::is_sn(GetLocalNodeInfo().global_netid);
}

} // namespace

P2pConnectionHandler& P2pConnectionHandler::Instance() {
    if (!the_handler) the_handler = new P2pConnectionHandler;
    return *the_handler;
}

void P2pConnectionHandler::Destroy() {
    if (SessionManager* sessions = SessionManager::existing()) sessions->set_incoming_handler(nullptr);
    delete std::exchange(the_handler, nullptr);
}

P2pConnectionHandler::P2pConnectionHandler() {
    set_timer(sweep_interval, sweep_timer, timer_mode::repeating);
}

P2pConnectionHandler::~P2pConnectionHandler() = default;

void P2pConnectionHandler::Adopt(std::unique_ptr<P2pNetworkSocket> socket) {
    if (!socket) return;
    // Closing the oldest tells its peer, which may try again.
    if (objects_.size() >= max_adopted) objects_.pop_front();
    objects_.push_back(std::make_unique<P2pConnectObj>(std::move(socket)));
}

void P2pConnectionHandler::on_timeout(std::uint32_t /*timer_id*/) {
    const std::uint32_t now = platform::calendar_seconds();
    objects_.remove_if([now](const auto& object) { return object->finished(now); });
}

P2pConnectionHandler::P2pConnectObj::P2pConnectObj(std::unique_ptr<P2pNetworkSocket> socket)
    : socket_(std::move(socket)),
      receive_op_(create_operation(first_receive_size)),
      send_op_(create_operation()),
      created_(platform::calendar_seconds()) {
    socket_->set_handler(this);
    if (!receive_op_ || !send_op_) {
        done_ = true;
        return;
    }
    receive_op_->set_type(operation_kind::receive);
    if (socket_->receive(receive_op_) != 0) done_ = true;
}

P2pConnectionHandler::P2pConnectObj::~P2pConnectObj() {
    if (socket_) {
        socket_->set_handler(nullptr);
        socket_->close();
    }
}

bool P2pConnectionHandler::P2pConnectObj::finished(std::uint32_t now) const {
    return done_ || created_ + lifetime_seconds < now;
}

void P2pConnectionHandler::P2pConnectObj::on_complete(asyn_io_operation& operation) {
    const io_result result = operation.get_result();
    if (&operation == send_op_) {
        done_ = true;
        return;
    }
    if (!result.ok() || result.bytes == 0 || done_) {
        done_ = true;
        return;
    }
    on_command(operation.transferred());
}

void P2pConnectionHandler::P2pConnectObj::on_command(const_bytes received) {
    const std::unique_ptr<overlay::message> command = overlay::make_command(received);
    if (!command) return; // the sweep ends it
    if (own_node_is_sn()) CmdStatisticRecorder::Instance().count_received(received.size());

    std::unique_ptr<overlay::message> reply;
    if (const auto* get_sn = dynamic_cast<const overlay::commandgetsn*>(command.get())) {
        reply = AnswerGetSn(*get_sn, socket_);
    } else if (const auto* relay = dynamic_cast<const overlay::commandrelaygetsn*>(command.get())) {
        reply = AnswerRelayGetSn(*relay, socket_);
    } else if (const auto* handshake = dynamic_cast<const commandhandshake*>(command.get())) {
        return on_handshake(*handshake);
    } else {
        return; // anything else waits for the sweep
    }
    if (!socket_) {
        done_ = true; // the relayed lookup has the socket now
        return;
    }
    if (reply) answer(*reply);
}

void P2pConnectionHandler::P2pConnectObj::answer(overlay::message& reply) {
    const std::vector<std::uint8_t> bytes = overlay::encode_command(reply);
    if (bytes.empty() || !send_op_->alloc_buffer(size32(bytes))) {
        done_ = true;
        return;
    }
    copy_bytes(send_op_->buffer(), bytes);
    send_op_->set_data_range(0, size32(bytes));
    send_op_->set_type(operation_kind::send);
    if (socket_->send(send_op_, this) != 0) done_ = true;
}

void P2pConnectionHandler::P2pConnectObj::on_handshake(const commandhandshake& handshake) {
    ZrP2pNetwork* network = ZrP2pNetwork::existing();
    const overlay::netid& from = handshake.mynetid;
    const bool acceptable =
        network && network->HasNodeFor(from) && (from.level == 0 || overlay::is_sn(GetLocalNodeInfo().global_netid));
    if (!acceptable) {
        overlay::commandhandshakeresp refusal;
        refusal.result = 1;
        return answer(refusal);
    }

    socket_->set_handler(nullptr);
    auto connection = std::make_unique<NodeConnection>(std::move(socket_));
    connection->key = overlay::peer_id_key(from.peerid, SnCache::Instance().ssn_peer_id());
    connection->remote = from;
    connection->take_handshake(handshake);
    done_ = true; // the node connection has the socket, or it goes with the refused connection
    network->OnHandshake(handshake, connection);
}

void P2pConnectionHandler::P2pConnectObj::on_failed(P2pNetworkSocket& /*socket*/) {
    done_ = true;
}

void P2pConnectionHandler::P2pConnectObj::on_sent(P2pNetworkSocket& /*socket*/) {
    done_ = true;
}

void P2pConnectionHandler::P2pConnectObj::on_connected(P2pNetworkSocket& /*socket*/) {}

} // namespace vantrel
