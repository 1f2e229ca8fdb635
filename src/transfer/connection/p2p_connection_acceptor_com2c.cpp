#include "transfer/connection/p2p_connection_acceptor_com2c.h"

#include "transfer/connection/host_connection.h"

namespace vantrel {

std::uint32_t p2p_connection_acceptor_com2c::priority() {
    std::uint32_t value = 0;
    acceptor_->GetPriority(&value);
    return value;
}

bool p2p_connection_acceptor_com2c::recognise(const_bytes first_bytes) {
    return acceptor_->Match(first_bytes.data(), size32(first_bytes)) == S_OK;
}

void p2p_connection_acceptor_com2c::accept(std::unique_ptr<p2p_connection> connection) {
    const auto offered = make_com<CP2pConnection>(std::move(connection), CP2pConnection::state::connected);
    const auto acceptor = acceptor_; // the call may destroy this adapter
    acceptor->OnAccept(offered.get());
}

void p2p_connection_acceptor_com2c::packet(std::string_view data) {
    if (const auto receiver = query_interface<IP2pConnectionAcceptor2>(acceptor_.get()))
        receiver->OnPacket(size32(data), chars_of(data));
}

} // namespace vantrel
