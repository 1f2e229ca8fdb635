// What the overlay's parts ask of the network object that holds the nodes. Parts below the network object reach it
// only through this, so that each can be driven on its own.
#pragma once

#include "overlay/wire/netid.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

/// Framework thread only.
class overlay_network {
public:
    /// The addresses of this process's SNs for `peer`, from its own neighbour lists. 0 when the set is not empty.
    virtual int FindPeerSnAddresses(const overlay::netid& peer, std::set<overlay::ipport>& out) = 0;
    /// Moves the only node to its key after a promotion. True at once when the keys are equal.
    virtual bool RekeyNode(const overlay::intarray& old_key, const overlay::intarray& new_key) = 0;
    /// The child count of the only node; 0 when there is not exactly one.
    virtual std::uint32_t SingleNodeChildCount() = 0;
    /// Appends the live SNs of the only node, as last copied: 0.
    virtual int GetSnList(std::vector<overlay::netid>& out) = 0;
    /// The node keyed by `fields` sends COMMAND_PROMOTE to its child with that peer id. 0, or -1.
    virtual int PromoteChild(const overlay::intarray& fields, const std::string& peer_id) = 0;
    /// The node responsible for the netid marks its first live connection with it dead. 0, or -1.
    virtual int DropConnection(const overlay::netid& id) = 0;
    /// Stops the overlay and starts it again, on the framework's next turn: callers are inside objects that the stop
    /// deletes.
    virtual void Restart() = 0;
    /// As `Restart`, taking `id` as the own netid before the new join.
    virtual void RestartAs(const overlay::netid& id) = 0;
    /// The node has just joined: what the transfer layer reads of it is brought up to date at once, or a public node
    /// would read as one behind a NAT until the next copy.
    virtual void NodeJoined() = 0;

protected:
    ~overlay_network() = default;
};

/// The network object while it exists, else null.
overlay_network* the_overlay_network();
void set_overlay_network(overlay_network* network);

} // namespace vantrel
