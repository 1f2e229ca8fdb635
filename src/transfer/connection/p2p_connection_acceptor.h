#pragma once

#include "transfer/connection/p2p_connection.h"

namespace vantrel {

/// An application that takes incoming connections and packets. Taking one may unregister and destroy it, and the
/// dispatcher too.
class p2p_connection_acceptor {
public:
    virtual ~p2p_connection_acceptor() = default;

    virtual std::uint32_t priority() = 0;
    /// Whether a stream that begins with these bytes is this application's.
    virtual bool recognise(const_bytes first_bytes) = 0;
    virtual void accept(std::unique_ptr<p2p_connection> connection) = 0;
    virtual void packet(std::string_view data) = 0;
};

} // namespace vantrel
