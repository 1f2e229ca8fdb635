// Other nodes of the overlay, played by the test behind the shared port's link, for the SN lookup and its relay.
#pragma once

#include "foundation/format_stream/message.h"
#include "overlay/common/overlay_network.h"
#include "overlay/session/session_manager.h"
#include "overlay/wire/netid.h"
#include "support/adapter_fixture.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vantrel::test {

using zr::component::format_stream::message;

/// Each node accepts session connections (unless it is silent), acknowledges data once per request and answers each
/// command as its script says. Whatever it sends reaches the component on the framework's next turn.
class fake_overlay final : public datagram_link {
public:
    /// The answer to a command that a node received, or null for none.
    using script = std::function<std::unique_ptr<message>(const message& received)>;

    struct node {
        bool silent = false; ///< answers no connect
        script answer;
        std::vector<std::unique_ptr<message>> received;
        int closes = 0;                 ///< sessions that the component closed
        std::uint32_t last_session = 0; ///< this node's socket id in its latest session
    };

    fake_overlay();
    ~fake_overlay();
    fake_overlay(const fake_overlay&) = delete;
    fake_overlay& operator=(const fake_overlay&) = delete;

    node& add(ip_endpoint address, script answer = {});
    node& at(ip_endpoint address) { return nodes_.at(address); }

    /// Opens a session from `from` to the component, as a requester does. The accepted socket goes to the session
    /// manager's incoming handler.
    void connect_from(ip_endpoint from);
    /// Sends `command` on the latest session of the node at `from`.
    void send(ip_endpoint from, message& command);
    /// Closes the latest session of the node at `from`.
    void close(ip_endpoint from);

    /// The nodes that the component dialled, in order, once for each of its sockets.
    const std::vector<ip_endpoint>& dialled() const { return dialled_; }

    int send_to(const_bytes datagram, ip_endpoint destination) override;

private:
    using session_key = std::pair<ip_endpoint, std::uint32_t>; ///< the node, and its socket id

    void transmit(ip_endpoint from, std::uint32_t a, std::uint32_t b, std::uint32_t c, const_bytes payload = {});

    std::map<ip_endpoint, node> nodes_;
    std::map<session_key, std::uint32_t> sessions_;                             ///< the component's socket id in each
    std::map<std::pair<ip_endpoint, std::uint32_t>, std::uint32_t> connecting_; ///< by request: the node's socket
    std::set<std::pair<ip_endpoint, std::uint32_t>> dialling_sockets_;
    std::set<std::tuple<ip_endpoint, std::uint32_t, std::uint32_t>> seen_;
    std::vector<ip_endpoint> dialled_;
    std::uint32_t next_id_ = 50'000;
};

/// The answers of `FindPeerSnAddresses`, set by the test.
struct fake_network final : overlay_network {
    int FindPeerSnAddresses(const overlay::netid& /*peer*/, std::set<overlay::ipport>& out) override {
        out = addresses;
        return out.empty() ? -1 : 0;
    }
    bool RekeyNode(const overlay::intarray&, const overlay::intarray&) override { return false; }
    std::uint32_t SingleNodeChildCount() override { return 0; }
    int PromoteChild(const overlay::intarray&, const std::string&) override { return -1; }
    int DropConnection(const overlay::netid&) override { return -1; }
    void Restart() override {}
    void RestartAs(const overlay::netid&) override {}
    int GetSnList(std::vector<overlay::netid>& /*out*/) override { return 0; }
    void NodeJoined() override {}

    std::set<overlay::ipport> addresses;
};

/// The component as an SN of level 2 in field 1.2.3 that has joined, with its session sockets on the fake overlay.
class lookup_fixture : public adapter_fixture, public incoming_session_handler {
public:
    static constexpr ip_endpoint own_address{{{127, 0, 0, 1}}, 15555};
    /// The SN cache knows the SSN without a TCP port; the SSN's own netid carries one.
    static constexpr ip_endpoint ssn_address{{{127, 0, 1, 1}}, 7890};

    lookup_fixture();
    ~lookup_fixture() override;

    static overlay::ipport ipport_of(ip_endpoint address, std::uint16_t tcp_port = 5688);
    static overlay::netid node(std::initializer_list<std::uint32_t> fields, std::uint8_t level, std::string peer_id,
                               std::initializer_list<ip_endpoint> addresses);
    /// An SN of level 2 in field 1.2.3 at `address`.
    static overlay::netid sn(std::string peer_id, ip_endpoint address);
    /// The i-th address of the other nodes.
    static constexpr ip_endpoint other(int index) { return {{{127, 0, 2, static_cast<std::uint8_t>(index)}}, 15555}; }

    /// Whether an event line ends with `text`.
    bool logged(std::string_view text) const;

    void Adopt(std::unique_ptr<P2pNetworkSocket> socket) override { accepted.push_back(std::move(socket)); }

    fake_overlay overlay;
    fake_network network;
    std::vector<std::unique_ptr<P2pNetworkSocket>> accepted;
};

std::vector<std::string> peers_of(const auto& netids) {
    std::vector<std::string> peers;
    for (const overlay::netid& id : netids) peers.push_back(id.peerid);
    return peers;
}

} // namespace vantrel::test
