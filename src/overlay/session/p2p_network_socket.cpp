#include "overlay/session/p2p_network_socket.h"

#include "overlay/common/uniq_id_generator.h"
#include "overlay/session/session_manager.h"

#include <algorithm>

namespace vantrel {

P2pNetworkSocket::P2pNetworkSocket(ip_endpoint remote)
    : local_id_(UniqIDGenerator::Instance().next()), remote_(remote) {
    SessionManager::Instance().register_socket(this);
}

P2pNetworkSocket::~P2pNetworkSocket() {
    SessionManager* manager = SessionManager::existing();
    if (!manager) return;
    if (state_ != socket_state::idle) {
        state_ = socket_state::idle;
        manager->close(this);
    }
    manager->unregister_socket(this);
}

int P2pNetworkSocket::connect(asyn_io_operation* operation, syn_io_handler* sink) {
    if (operation) connect_op_ = operation->request();
    state_ = socket_state::connecting;
    return SessionManager::Instance().connect(this, sink);
}

int P2pNetworkSocket::send(asyn_io_operation* operation, syn_io_handler* sink) {
    if (state_ != socket_state::connected) return -1;
    if (operation) send_op_ = operation->request();
    return SessionManager::Instance().send(this, sink);
}

int P2pNetworkSocket::receive(asyn_io_operation* operation) {
    if (state_ != socket_state::connected) return -1;
    if (operation) receive_op_ = operation->request();
    return SessionManager::Instance().receive(this);
}

void P2pNetworkSocket::close() {
    state_ = socket_state::idle;
    if (SessionManager* manager = SessionManager::existing()) manager->close(this);
}

void P2pNetworkSocket::UpdateRto(std::uint32_t sample_ms) {
    if (sample_ms < 2 * rto_ms_) {
        rto_ms_ = std::clamp((rto_ms_ + sample_ms) / 2, min_rto_ms, max_rto_ms);
        return;
    }
    const std::uint32_t backed_off = rto_ms_ * 3 / 2;
    rto_ms_ = backed_off < max_rto_ms ? backed_off : max_rto_ms;
}

} // namespace vantrel
