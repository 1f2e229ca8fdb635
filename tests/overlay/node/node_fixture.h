// One node in the test process, whose neighbours are played by fake peers that speak the session protocol on channel
// 80 through the shared port's replaced link, with the hand-set clock.
#pragma once

#include "overlay/common/local_node_info.h"
#include "overlay/common/overlay_network.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/node/zr_node.h"
#include "overlay/session/session_manager.h"
#include "support/adapter_fixture.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vantrel::test {

using overlay::intarray;
using overlay::ipport;
using overlay::netid;

inline constexpr std::string_view ssn_peer = "0000000000000ssn";
/// Every peer lives on loopback; each has a port of its own.
inline constexpr ip_address loopback{{127, 0, 0, 1}};
inline constexpr std::uint16_t ssn_port = 7890;

/// Sets a key of "P2pNetWork" before the node reads it.
void set_overlay_setting(const std::string& key, std::int32_t value);

/// A netid with one address, or none when `port` is 0.
netid make_netid(std::initializer_list<std::uint32_t> fields, std::uint8_t level, std::string peer_id,
                 std::uint16_t port = 0, std::uint16_t tcp_port = 5688, ip_address ip = loopback);

class node_test;

/// A listening TCP socket on loopback, to which the kernel completes connects without an accept.
class tcp_port final {
public:
    tcp_port();
    ~tcp_port();
    tcp_port(const tcp_port&) = delete;
    tcp_port& operator=(const tcp_port&) = delete;

    std::uint16_t port() const { return port_; }
    /// Stops listening; the number is then a port that refuses.
    std::uint16_t close_and_keep_number();

private:
    int descriptor_;
    std::uint16_t port_ = 0;
};

/// `count` peer ids whose keys lie nearer to `target`'s key than those of all others of the first thousand, and one
/// that lies further from it than all of them.
std::pair<std::vector<std::string>, std::string> near_and_far(std::string_view target, std::size_t count);

/// A neighbour of the node: it answers the node's connect, acknowledges what the node sends and keeps it, and sends
/// commands of its own on its one connection with the node.
class fake_peer {
public:
    fake_peer(node_test& test, netid id, ip_endpoint at);

    /// Sends a command on the connection and lets the node handle it.
    void send(zr::component::format_stream::message& command);
    /// Sends each command before the node handles any, as a burst arrives, then lets the node handle them.
    void send_at_once(std::span<zr::component::format_stream::message* const> commands);
    /// Opens a connection to the node, as a peer that handshakes with it does.
    void open();
    /// Closes the connection, as a peer that leaves does.
    void close();
    /// Accepts the last connect that it left unanswered.
    void answer_connect();

    template <class Command>
    std::vector<const Command*> received_of() const {
        std::vector<const Command*> found;
        for (const auto& command : received)
            if (const auto* typed = dynamic_cast<const Command*>(command.get())) found.push_back(typed);
        return found;
    }
    template <class Command>
    const Command* last_of() const {
        const auto found = received_of<Command>();
        return found.empty() ? nullptr : found.back();
    }
    template <class Command>
    std::size_t count_of() const {
        return received_of<Command>().size();
    }

    netid id;
    ip_endpoint at;
    bool answers_connects = true;
    bool acknowledges = true;
    std::uint32_t socket_id;
    std::uint32_t node_socket = 0; ///< the node's end of the connection
    std::uint32_t next_sequence = 5000;
    std::vector<std::unique_ptr<zr::component::format_stream::message>> received;
    int connects_seen = 0;
    std::optional<session_header> unanswered_connect;
    int closes_seen = 0;

private:
    std::vector<std::uint8_t> data_packet(zr::component::format_stream::message& command);

    node_test& test_;
};

class node_test : public adapter_fixture, datagram_link, incoming_session_handler, public overlay_network {
public:
    node_test();
    ~node_test() override;

    /// The node, with its netid, the process's state and whether it is the local SSN. The settings are read now.
    ZrNode& make_node(const netid& own, node_state state = node_state::joined, bool local_ssn = false);
    /// A peer at `at`; else at the netid's address, or, for a netid without one, at a loopback port of its own.
    fake_peer& peer(const netid& id, std::optional<ip_endpoint> at = {});
    /// A netid at a loopback port that no peer has yet.
    netid addressed(std::initializer_list<std::uint32_t> fields, std::uint8_t level, std::string peer_id,
                    std::uint16_t tcp_port = 5688) {
        return make_netid(fields, level, std::move(peer_id), next_port_++, tcp_port);
    }
    /// A loopback address that no peer has yet.
    ip_endpoint fresh_endpoint() { return {loopback, next_port_++}; }

    /// The node dials the peer as one of its SNs (its siblings at level 0), and the connection is established.
    NodeConnection& dial(fake_peer& sn);
    /// The peer handshakes with the node, which takes or refuses it. The connection, wherever the node keeps it.
    NodeConnection* accept(fake_peer& peer, std::uint16_t tcp_port = 0);

    /// Hands the peers' datagrams to the node until nothing moves.
    void pump();
    void queue(ip_endpoint from, const_bytes datagram);
    /// Moves the clock, with whatever the timers and the peers do meanwhile.
    void wait(std::chrono::milliseconds span);

    static NodeConnection* connection_to(const connection_list& list, const fake_peer& peer);
    /// The SN cache has an entry for the node.
    static bool cached(const netid& id) {
        return std::ranges::any_of(SnCache::Instance().entries(),
                                   [&](const auto& entry) { return entry.second.id == id; });
    }
    std::vector<std::string> events() const;
    bool logged(std::string_view line) const;

    // The network object, as the node sees it.
    int FindPeerSnAddresses(const netid& peer, std::set<ipport>& out) override;
    bool RekeyNode(const intarray& old_key, const intarray& new_key) override;
    std::uint32_t SingleNodeChildCount() override { return 0; }
    int PromoteChild(const intarray& fields, const std::string& peer_id) override;
    int DropConnection(const netid& id) override;
    void Restart() override {}
    void RestartAs(const netid& id) override;
    int GetSnList(std::vector<netid>& /*out*/) override { return 0; }
    void NodeJoined() override {}

    std::unique_ptr<ZrNode> node;
    std::vector<std::pair<intarray, intarray>> rekeys;
    std::vector<ip_endpoint> unanswered; ///< where datagrams went that no peer took

private:
    int send_to(const_bytes datagram, ip_endpoint destination) override;
    void Adopt(std::unique_ptr<P2pNetworkSocket> socket) override;

    std::map<ip_endpoint, std::unique_ptr<fake_peer>> peers_;
    std::deque<std::pair<ip_endpoint, std::vector<std::uint8_t>>> queued_;
    std::vector<std::unique_ptr<P2pNetworkSocket>> adopted_;
    std::uint16_t next_port_ = 21000;
};

} // namespace vantrel::test
