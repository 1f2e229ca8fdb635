// What the tests of the strategies play for their owner, the reliable-UDP device.
#pragma once

#include "traversal/direct/udp_make_peer_reachable_strategy.h"

#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

inline std::string text(ip_endpoint endpoint) {
    return ip_to_string(endpoint.ip) + ":" + std::to_string(endpoint.port);
}

/// Acts as the device does on a report: stops the strategy, and, harsher than the device, deletes it at once, inside
/// the report. Or it only listens.
template <class Strategy>
class strategy_owner final : public udp_make_peer_reachable_event_handler {
public:
    void on_passive_reachable(ip_endpoint, const connect_request&) override { settle("passive"); }
    void on_reachable(ip_endpoint, seq32, std::uint32_t, const connection_key&) override { settle("keyed"); }
    void on_reachable(ip_endpoint peer, const std::string& peer_id) override {
        settle("reachable " + text(peer) + " " + peer_id);
    }
    void on_reachable(const std::string& peer_id) override { settle("reachable " + peer_id); }
    void on_unreachable(std::uint32_t code) override { settle("unreachable " + std::to_string(code)); }

    std::unique_ptr<Strategy> strategy;
    bool only_listens = false;
    std::vector<std::string> reports;

private:
    void settle(std::string report) {
        reports.push_back(std::move(report));
        if (only_listens) return;
        strategy->stop();
        strategy.reset();
    }
};

} // namespace vantrel::test
