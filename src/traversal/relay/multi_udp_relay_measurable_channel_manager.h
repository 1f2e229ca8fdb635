// The requester's relayed paths to one target: it searches for relay peers and keeps up to three paths through them.
#pragma once

#include "transfer/channels/packet_channel.h"
#include "transfer/channels/single_path_measurable_packet_channel.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/net_address.h"
#include "traversal/relay/relay_peer_searcher.h"
#include "traversal/relay/sn_managed_relay_peer_searcher.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vantrel {

/// Relay peers by peer id, then IP text, then UDP port.
struct relay_peer_order {
    bool operator()(const net_address& a, const net_address& b) const;
};

/// Opens a path through each relay candidate that the search finds, until three are open, and searches again every
/// 3000 ms while fewer than three paths and candidates together exist. Each path is measured, and reports to the
/// manager's event handler, the multi-path channel over it. A relay peer carries at most one of its paths. Runs under
/// the transfer-layer lock: the search's reports and the timer come from the framework's, the receiver's and the
/// timer's threads.
class multi_udp_relay_measurable_channel_manager final : public multi_measurable_channel_manager,
                                                         public relay_peer_search_result_handler,
                                                         private timer_handler {
public:
    static constexpr std::chrono::milliseconds check_interval{3000};
    static constexpr std::size_t wanted_paths = 3;
    /// Candidates kept at most; more are not taken until paths have used some up. A search offers the relayers of
    /// one SN's answer, three as SNs answer, and then the target's SNs; but an answer holds as many as its sender
    /// fits in a datagram.
    static constexpr std::size_t most_candidates = 16;

    /// Takes the next number of the process's managers, counted from 1.
    multi_udp_relay_measurable_channel_manager(net_address target, packet_channel_event_handler* handler);
    /// Stops.
    ~multi_udp_relay_measurable_channel_manager() override;

    /// Only once until stopped. May open paths before it returns.
    void start() override;
    /// Deletes every path and the search.
    void stop() override;
    std::size_t channel_count() const override;
    std::size_t usable_count() const override;
    std::vector<measurable_packet_channel*> get_channels() const override;
    void remove_channel(measurable_packet_channel& channel) override;

    void on_relay_peers(const std::vector<net_address>& peers, relay_peer_searcher& searcher) override;
    /// Ends the search; the searcher goes once its report has returned.
    void on_search_failed(std::uint32_t code, relay_peer_searcher& searcher) override;

    /// The relay sequence of its paths, by which the target gathers them.
    std::uint32_t number() const { return number_; }
    /// The search under way, if any.
    sn_managed_relay_peer_searcher* searcher() const { return searcher_.get(); }
    const std::set<net_address, relay_peer_order>& candidates() const { return candidates_; }
    /// The relay peer of each path.
    std::vector<net_address> relays_in_use() const;

private:
    struct path {
        std::unique_ptr<single_path_measurable_packet_channel> measured;
        net_address relay;
    };

    void on_timer(timer_id id) override;
    void start_search();
    /// Stopped, and deleted on the next timer, start or destruction: it may be inside one of its reports.
    void retire_searcher();
    void open_paths();
    void open_path_to_first_candidate();

    const net_address target_;
    const std::uint32_t number_;
    std::unique_ptr<sn_managed_relay_peer_searcher> searcher_;
    std::vector<std::unique_ptr<sn_managed_relay_peer_searcher>> retired_;
    std::map<const measurable_packet_channel*, path> paths_;
    std::set<net_address, relay_peer_order> in_use_;
    std::set<net_address, relay_peer_order> candidates_;
    bool started_ = false;
};

} // namespace vantrel
