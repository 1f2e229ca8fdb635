// Relay candidates for a target, asked of the target's SNs: each SN names the peers it knows that can relay.
#pragma once

#include "transfer/runtime/handler_receipt.h"
#include "transfer/runtime/udp_cmd_handler.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/net_address.h"
#include "traversal/relay/relay_peer_searcher.h"
#include "traversal/signalling/peer_sn_getter.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {

struct udt_relayer_query_response;

/// Looks the target's SNs up, then sends every SN a query each 3000 ms, three rounds in all. The first answer that
/// names relayers is reported; whatever the answers, the end of the third round offers the SNs themselves as
/// candidates and reports the search failed. Every entry point runs under the transfer-layer lock: the lookup's
/// result on the framework's thread, answers on the receiver thread, the rounds on the timer thread. A report is the
/// last thing each path does.
class sn_managed_relay_peer_searcher final : public relay_peer_searcher,
                                             public peer_sn_getter_event_handler,
                                             public udp_cmd_handler<udt_relayer_query_response>,
                                             private timer_handler {
public:
    enum class state : std::uint32_t {
        idle = 0,
        looking_up = 1, ///< asking for the target's SNs
        querying = 2,   ///< queries sent, waiting for an answer that names relayers
        answered = 3,   ///< relayers reported; the rounds go on to their end
        lookup_failed = 4,
    };

    static constexpr std::chrono::milliseconds round_interval{3000};
    static constexpr std::int32_t round_limit = 3;

    sn_managed_relay_peer_searcher(net_address target, relay_peer_search_result_handler& handler);
    ~sn_managed_relay_peer_searcher() override;

    /// Ignored while looking up or querying.
    void start() override;
    void stop() override;

    /// The key of its registry entry and the sequence of every query it sends.
    std::uint32_t sequence() const { return sequence_; }
    state current_state() const;

    void on_sn_list(const std::vector<net_address>& sns) override;
    void on_sn_failed(std::uint32_t code) override;

    /// Taken only from an SN that was queried, while querying.
    void handle(ip_endpoint sender, const udt_relayer_query_response& answer) override;

private:
    void on_timer(timer_id id) override;
    void send_round();
    bool is_queried_sn(ip_endpoint sender) const;

    relay_peer_search_result_handler& handler_;
    const std::uint32_t sequence_;
    const net_address target_;
    state state_ = state::idle;
    std::vector<net_address> sns_;
    std::unique_ptr<peer_sn_getter> getter_;
    std::int32_t rounds_ = 0; ///< never reset: a search started again has only the rounds left
    handler_receipt<udt_relayer_query_response> answer_route_; ///< in the registry while answers are taken
};

} // namespace vantrel
