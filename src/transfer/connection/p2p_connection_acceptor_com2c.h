#pragma once

#include "transfer/connection/p2p_connection_acceptor.h"

namespace vantrel {

/// An acceptor of the host's.
class p2p_connection_acceptor_com2c final : public p2p_connection_acceptor {
public:
    explicit p2p_connection_acceptor_com2c(com_ptr<IP2pConnectionAcceptor> acceptor) : acceptor_(std::move(acceptor)) {}

    bool holds(const IP2pConnectionAcceptor* acceptor) const { return acceptor_.get() == acceptor; }

    std::uint32_t priority() override;
    bool recognise(const_bytes first_bytes) override;
    void accept(std::unique_ptr<p2p_connection> connection) override;
    /// Dropped unless the host's acceptor is an IP2pConnectionAcceptor2.
    void packet(std::string_view data) override;

private:
    com_ptr<IP2pConnectionAcceptor> acceptor_;
};

} // namespace vantrel
