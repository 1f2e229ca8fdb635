// The search for peers that can relay a stream to a target which this node cannot reach itself.
#pragma once

#include "transfer/wire/net_address.h"

#include <cstdint>
#include <vector>

namespace vantrel {

class relay_peer_searcher;

/// Hears a search, with the transfer-layer lock held. A failure is the search's last report; the owner may then stop
/// it, but deletes it only once the report has returned.
class relay_peer_search_result_handler {
public:
    /// Relay candidates: peer id, IP text and UDP port of each. May come more than once in a search.
    virtual void on_relay_peers(const std::vector<net_address>& peers, relay_peer_searcher& searcher) = 0;
    virtual void on_search_failed(std::uint32_t code, relay_peer_searcher& searcher) = 0;

protected:
    ~relay_peer_search_result_handler() = default;
};

class relay_peer_searcher {
public:
    relay_peer_searcher() = default;
    relay_peer_searcher(const relay_peer_searcher&) = delete;
    relay_peer_searcher& operator=(const relay_peer_searcher&) = delete;
    /// Stops.
    virtual ~relay_peer_searcher() = default;

    /// May report before it returns.
    virtual void start() = 0;
    /// Leaves nothing registered and no timer armed; nothing is reported after.
    virtual void stop() = 0;
};

} // namespace vantrel
