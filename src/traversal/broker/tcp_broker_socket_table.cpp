#include "traversal/broker/tcp_broker_socket_table.h"

#include <mutex>
#include <utility>

namespace vantrel {

// An object of the module, so that an unload leaves nothing behind.
tcp_broker_socket_table& tcp_broker_socket_table::instance() {
    static tcp_broker_socket_table table;
    return table;
}

bool tcp_broker_socket_table::add(std::uint32_t sequence, asyn_tcp_broker_socket& socket) {
    const std::scoped_lock held(lock_);
    return sockets_.emplace(sequence, &socket).second;
}

void tcp_broker_socket_table::remove(std::uint32_t sequence, const asyn_tcp_broker_socket& socket) {
    const std::scoped_lock held(lock_);
    if (const auto found = sockets_.find(sequence); found != sockets_.end() && found->second == &socket)
        sockets_.erase(found);
}

asyn_tcp_broker_socket* tcp_broker_socket_table::find(std::uint32_t sequence) const {
    const std::scoped_lock held(lock_);
    const auto found = sockets_.find(sequence);
    return found == sockets_.end() ? nullptr : found->second;
}

std::size_t tcp_broker_socket_table::size() const {
    const std::scoped_lock held(lock_);
    return sockets_.size();
}

bool tcp_broker_socket_table::receipt::file(std::uint32_t sequence, asyn_tcp_broker_socket& socket) {
    withdraw();
    if (!instance().add(sequence, socket)) return false;
    sequence_ = sequence;
    socket_ = &socket;
    return true;
}

void tcp_broker_socket_table::receipt::withdraw() {
    if (const asyn_tcp_broker_socket* socket = std::exchange(socket_, nullptr)) instance().remove(sequence_, *socket);
}

} // namespace vantrel
