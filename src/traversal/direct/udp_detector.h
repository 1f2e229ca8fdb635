// Whether this node's UDP traffic gets out and back: probes to detect servers, answered or not.
#pragma once

#include "transfer/runtime/udp_cmd_handler.h"
#include "transfer/runtime/udt_timer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

struct udp_detect_cmd_resp;

class udp_detector_listener {
public:
    /// 0 with the round trip of the answered probe and the expiries before it; or -1, -1 and 4.
    virtual void on_udp_detect_result(std::int32_t result, std::int32_t round_trip_ms, std::uint32_t timeouts) = 0;

protected:
    ~udp_detector_listener() = default;
};

/// Runs once per detector: a probe every 3000 ms, going round the servers, until one is answered or four have
/// expired. Its state is guarded by the transfer-layer lock, which its calls take; listeners hear with it held.
class udp_detector final : private timer_handler, public udp_cmd_handler<udp_detect_cmd_resp> {
public:
    /// Made on first use.
    static udp_detector& instance();
    /// Null while there is none.
    static udp_detector* existing();
    /// The next `instance` is a fresh detector: not started, with no servers and no listeners.
    static void destroy();

    void add_detect_server(std::string host, std::uint16_t port);
    /// 0 when added, -1 when present already.
    std::int32_t add_listener(udp_detector_listener& listener);
    /// 0 when removed, -1 when absent.
    std::int32_t remove_listener(udp_detector_listener& listener);

    /// Sends the first probe unless the detector has started already. With no server it stays idle.
    void start();

    /// Only the server that was probed last is heard, once for each probe.
    void handle(ip_endpoint sender, const udp_detect_cmd_resp& answer) override;

private:
    struct detect_server {
        std::string host; ///< dotted IPv4
        std::uint16_t port = 0;
    };

    udp_detector() = default;
    ~udp_detector();

    void on_timer(timer_id id) override;
    void send_next_probe();
    void notify(std::int32_t result, std::int32_t round_trip_ms, std::uint32_t timeouts);

    std::vector<detect_server> servers_;
    std::uint32_t next_server_ = 0;
    std::vector<udp_detector_listener*> listeners_;
    bool started_ = false;
    std::uint32_t timeouts_ = 0;
    std::uint32_t next_sequence_ = 0;
    std::uint32_t outstanding_sequence_ = 0;
    std::uint32_t send_time_ = 0;
    ip_endpoint probed_;
    bool answered_ = true; ///< the outstanding probe, if any, has been answered
};

} // namespace vantrel
