// How the relayer makes a relay's target reachable: it chooses a strategy for the target and tells the relayer what
// came of it.
#pragma once

#include "transfer/wire/net_address.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"

#include <memory>

namespace vantrel {

class udt_relayer;

class udt_relay_make_pasv_reachable_handler final : public udp_make_peer_reachable_event_handler {
public:
    /// Addresses in network order. `target` is the peer record that the relayer built from the request.
    udt_relay_make_pasv_reachable_handler(udt_relayer& relayer, net_address target, std::uint32_t requestor_ip,
                                          std::uint32_t target_ip, std::uint16_t requestor_port,
                                          std::uint16_t target_port, std::uint16_t requestor_dummy_port);
    /// Stops the strategy before deleting it.
    ~udt_relay_make_pasv_reachable_handler();
    udt_relay_make_pasv_reachable_handler(const udt_relay_make_pasv_reachable_handler&) = delete;
    udt_relay_make_pasv_reachable_handler& operator=(const udt_relay_make_pasv_reachable_handler&) = delete;

    /// May report before it returns.
    void start();
    /// Nothing more is reported.
    void stop();

    void on_passive_reachable(ip_endpoint peer, const connect_request& request) override;
    void on_reachable(ip_endpoint peer, seq32 initial_sequence, std::uint32_t receive_window,
                      const connection_key& key) override;
    void on_reachable(ip_endpoint peer, const std::string& peer_id) override;
    void on_reachable(const std::string& peer_id) override;
    void on_unreachable(std::uint32_t code) override;

    /// The strategy that reaches the target, while it runs.
    const udp_make_peer_reachable_strategy* strategy() const { return strategy_.get(); }

private:
    /// A target without its first capability byte, or one attached here, is reached where it is; others by punching
    /// from behind a NAT, else by the broker.
    std::unique_ptr<udp_make_peer_reachable_strategy> make_strategy();
    void report(std::uint32_t result);
    void report_at(ip_endpoint peer);

    net_address target_;
    std::uint32_t requestor_ip_;
    std::uint32_t target_ip_;
    std::uint16_t requestor_port_;
    std::uint16_t target_port_;
    std::uint16_t requestor_dummy_port_;
    udt_relayer* relayer_;
    std::unique_ptr<udp_make_peer_reachable_strategy> strategy_;
};

} // namespace vantrel
