#pragma once

#include "foundation/async/asyn_io_handler.h"
#include "foundation/async/timeout_handler.h"
#include "foundation/device/asyn_udp_device.h"

#include <cstdint>
#include <vector>

namespace vantrel {

class upnp;

/// Searches for a gateway by SSDP: both searches to every destination, three rounds 3000 ms apart, and hands the
/// first answer's description URL to its owner. Unanswered, it forgets the stored gateway and waits; an answer that
/// comes late still counts. Framework thread only.
class asyn_udp_handler final : private asyn_io_handler, private timeout_handler {
public:
    static constexpr std::uint32_t max_rounds = 3;
    static constexpr std::chrono::milliseconds round_interval{3000};
    static constexpr std::uint32_t max_answer = 2048;

    asyn_udp_handler(upnp& owner, std::vector<ip_endpoint> destinations);
    ~asyn_udp_handler() override;

    void start();

private:
    enum timer : std::uint32_t { round_timer = 0 };

    void on_complete(asyn_io_operation& operation) override;
    void on_timeout(std::uint32_t timer_id) override;
    void send_searches();
    void on_sent(asyn_io_operation& operation);
    void on_answer(asyn_io_operation& operation);

    upnp& owner_;
    asyn_udp_device device_;
    bool bound_ = false;
    std::vector<ip_endpoint> destinations_;
    std::uint16_t rounds_ = 0;
    bool receive_not_posted_ = true;
};

} // namespace vantrel
