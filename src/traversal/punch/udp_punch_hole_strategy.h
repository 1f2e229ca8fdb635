// Hole punching towards a peer behind a NAT. An SN of the peer tells it to send hellos to this node and tells this
// node where it sees the peer; both then send hellos, so that each NAT lets the other's datagrams in.
#pragma once

#include "transfer/runtime/handler_receipt.h"
#include "transfer/runtime/udp_cmd_handler.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/net_address.h"
#include "transfer/wire/transfer_commands.h"
#include "traversal/direct/result_code.h"
#include "traversal/direct/udp_make_peer_reachable_strategy.h"
#include "traversal/server/server_sn_exchange.h"
#include "traversal/signalling/peer_sn_getter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {

/// Asks every SN of the peer, by datagram, to pass its request on, and repeats the requests until one SN answers with
/// the peer's address; or, in server-SN mode, asks the server SNs that serve the peer one at a time, over a connection
/// that carries the answer back. Then sends hellos to that address until the peer's own hello comes back, and reports
/// the address that hello came from. Every entry point runs under the transfer-layer lock: start and stop on the
/// owner's connect path, the lookup's result and the server SN's connection on the framework's thread, answers and
/// hellos on the receiver thread, timers on the timer thread. A report is the last thing each path does, since the
/// owner stops and deletes the strategy on it.
class udp_punch_hole_strategy final : public udp_make_peer_reachable_strategy,
                                      public peer_sn_getter_event_handler,
                                      public udp_cmd_handler<udp_traversal_request_response>,
                                      public udp_cmd_handler<udp_traversal_hello>,
                                      private server_sn_exchange_owner,
                                      private timer_handler {
public:
    enum class state : std::uint32_t {
        idle = 0,       ///< constructed or stopped
        looking_up = 1, ///< asking for the peer's SNs, or connecting to a server SN
        requested = 2,  ///< requests sent, waiting for an SN's answer
        greeting = 3,   ///< exchanging hellos with the peer
        reachable = 4,  ///< reported
        failed = 5,     ///< reported
    };

    /// No answer from a server SN within this time of the last connection attempt fails the attempt.
    static constexpr std::chrono::milliseconds server_sn_answer_limit{12000};

    /// `server_sn_mode` non-zero asks the server SNs that serve the peer in place of its own SNs; `make_device` makes
    /// the connections to them (by default, as the server-SN link does).
    udp_punch_hole_strategy(net_address remote, std::uint8_t server_sn_mode,
                            server_sn_exchange::device_maker make_device = {});
    ~udp_punch_hole_strategy() override;

    /// Only when idle. May report before it returns.
    void start() override;
    void stop() override;

    /// The key of its registry entries and the sequence of every request and hello it sends.
    std::uint32_t sequence() const { return sequence_; }
    state current_state() const;

    void on_sn_list(const std::vector<net_address>& sns) override;
    void on_sn_failed(std::uint32_t code) override;

    /// An SN's answer: the peer has been told, and was seen at the address given; or a refusal.
    void handle(ip_endpoint sender, const udp_traversal_request_response& answer) override;
    /// The peer's hello, from the address at which it can be reached.
    void handle(ip_endpoint sender, const udp_traversal_hello& hello) override;

private:
    struct sn_entry {
        net_address address;
        std::uint32_t requests = 0;
    };

    void on_timer(timer_id id) override;
    void on_request_timer();

    void ask_server_sns();
    void on_server_sn_connected(const overlay::netid& server) override;
    void on_server_sn_answer(const_bytes payload) override;
    void on_server_sns_failed() override;
    void on_server_sn_timed_out() override;

    /// An answer from an SN that was asked, or from the server SN's connection.
    void on_answer(const udp_traversal_request_response& answer);
    void cancel_timers();
    void on_hello_timer();

    void send_requests();
    /// No SN may be asked again.
    bool requests_spent() const;
    bool is_asked_sn(ip_endpoint sender) const;
    void send_hello() const;
    /// Leaves nothing registered and no timer armed, then reports: touch nothing after.
    void fail(udt_result code);

    const std::uint32_t sequence_;
    const net_address remote_;
    const std::uint8_t server_sn_mode_;
    const server_sn_exchange::device_maker make_device_;
    state state_ = state::idle;
    ip_endpoint remote_public_; ///< where the answering SN saw the peer
    std::uint32_t hellos_repeated_ = 0;
    std::unique_ptr<peer_sn_getter> getter_;
    std::vector<sn_entry> sns_;
    std::unique_ptr<server_sn_exchange> exchange_;                 ///< server-SN mode, from the start until the stop
    handler_receipt<udp_traversal_request_response> answer_route_; ///< in the registry while an answer is awaited
    handler_receipt<udp_traversal_hello> hello_route_;             ///< in the registry while hellos are exchanged
};

} // namespace vantrel
