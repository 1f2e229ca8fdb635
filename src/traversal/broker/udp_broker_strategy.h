// The requester's side of the UDP broker: the remote peer's SNs pass on a request that the remote peer say hello to
// this node, and the first hello shows both that the path is open and where the remote peer sends from.
#pragma once

#include "transfer/runtime/handler_receipt.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/net_address.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"
#include "traversal/server/server_sn_exchange.h"
#include "traversal/signalling/peer_sn_getter.h"
#include "traversal/wire/traversal_commands.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {

/// Asks every SN of the remote peer, by datagram, four times 6000 ms apart, and reports the peer reachable at the
/// source of the first hello that comes back; or 21370005 when none came 6000 ms after the last asking. In server-SN
/// mode it hands the request to the first server SN of the peer that takes it, over a connection of its own, and
/// waits 12000 ms from the last connection attempt. Hellos find it by its session id, under which it waits from its
/// start. Started, stopped and called back with the transfer-layer lock held: on the timer thread, the receiver thread
/// and the framework's thread (the SN list and the server SN's connection).
class udp_broker_strategy final : public udp_make_peer_reachable_strategy,
                                  public peer_sn_getter_event_handler,
                                  public udp_cmd_handler<udp_broker_hello>,
                                  private server_sn_exchange_owner,
                                  private timer_handler {
public:
    enum class state : std::uint32_t { idle = 0, looking_up = 1, requested = 2, reachable = 3, failed = 4 };

    static constexpr std::chrono::milliseconds request_interval{6000};
    /// Sendings of the requests after the first.
    static constexpr std::uint32_t request_repeats = 3;

    /// No hello within this time of the last connection attempt to a server SN fails the attempt.
    static constexpr std::chrono::milliseconds server_sn_time_limit{12000};

    /// A non-zero `mode_flag` asks the server SNs in place of the peer's own SNs; `make_device` makes the connections
    /// to them (by default, as the server-SN link does).
    udp_broker_strategy(net_address remote_peer, std::uint8_t mode_flag,
                        server_sn_exchange::device_maker make_device = {});
    ~udp_broker_strategy() override;

    void start() override;
    void stop() override;

    std::uint32_t session_id() const { return session_id_; }
    state current_state() const { return state_; }

private:
    void on_sn_list(const std::vector<net_address>& sns) override;
    void on_sn_failed(std::uint32_t code) override;
    void handle(ip_endpoint sender, const udp_broker_hello& hello) override;
    void on_timer(timer_id id) override;

    void ask_server_sns();
    void on_server_sn_connected(const overlay::netid& server) override;
    void on_server_sns_failed() override;
    void on_server_sn_timed_out() override;
    void cancel_timers();

    udp_broker_request request() const;
    void send_requests() const;
    /// Ends the attempt and tells the owner, which may delete the strategy: nothing is touched after.
    void fail(std::uint32_t code);

    const net_address remote_peer_;
    const bool server_sn_mode_;
    const std::uint32_t session_id_;
    const server_sn_exchange::device_maker make_device_;
    state state_ = state::idle;
    std::vector<net_address> sns_;
    std::unique_ptr<peer_sn_getter> getter_;
    std::unique_ptr<server_sn_exchange> exchange_; ///< server-SN mode, from the start until the stop
    std::uint32_t repeats_ = 0;
    handler_receipt<udp_broker_hello> hello_route_; ///< in the registry from the start until the stop or the hello
};

} // namespace vantrel
