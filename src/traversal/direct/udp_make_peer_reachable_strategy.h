// A way of making a peer reachable over UDP. It carries no data: its owner opens a reliable-UDP connection to the
// address that it reports.
#pragma once

#include "foundation/net/ip_address.h"
#include "transfer/wire/udt_cmd.h"

#include <cstdint>
#include <string>
#include <variant>

namespace vantrel {

struct connection_key;

/// The request that a passive strategy answers, as its strategy keeps it.
using connect_request = std::variant<udt_cmd_syn, udt_cmd_s_syn>;

/// Hears once from its strategy, with the transfer-layer lock held, on whichever thread the strategy ran.
class udp_make_peer_reachable_event_handler {
public:
    /// The peer asked to connect. `request` belongs to the strategy.
    virtual void on_passive_reachable(ip_endpoint peer, const connect_request& request) = 0;
    /// Raised by no strategy; an owner opens its connection with the values fixed here.
    virtual void on_reachable(ip_endpoint peer, seq32 initial_sequence, std::uint32_t receive_window,
                              const connection_key& key) = 0;
    virtual void on_reachable(ip_endpoint peer, const std::string& peer_id) = 0;
    /// At the address that the owner was given to connect to.
    virtual void on_reachable(const std::string& peer_id) = 0;
    /// `code` is a result code of the strategies and engines.
    virtual void on_unreachable(std::uint32_t code) = 0;

protected:
    ~udp_make_peer_reachable_event_handler() = default;
};

class udp_make_peer_reachable_strategy {
public:
    udp_make_peer_reachable_strategy() = default;
    udp_make_peer_reachable_strategy(const udp_make_peer_reachable_strategy&) = delete;
    udp_make_peer_reachable_strategy& operator=(const udp_make_peer_reachable_strategy&) = delete;
    virtual ~udp_make_peer_reachable_strategy() = default;

    void set_event_handler(udp_make_peer_reachable_event_handler* handler) { handler_ = handler; }
    /// The owner writes it from its connect arguments just before `start`.
    void set_target(ip_endpoint target) { target_ = target; }
    ip_endpoint target() const { return target_; }

    /// May report before it returns.
    virtual void start() = 0;
    /// Safe in any state; the owner calls it before deleting the strategy.
    virtual void stop() = 0;

protected:
    void report_passive_reachable(ip_endpoint peer, const connect_request& request) const {
        if (handler_) handler_->on_passive_reachable(peer, request);
    }
    void report_reachable(ip_endpoint peer, const std::string& peer_id) const {
        if (handler_) handler_->on_reachable(peer, peer_id);
    }
    void report_reachable(const std::string& peer_id) const {
        if (handler_) handler_->on_reachable(peer_id);
    }
    void report_unreachable(std::uint32_t code) const {
        if (handler_) handler_->on_unreachable(code);
    }

private:
    ip_endpoint target_;
    udp_make_peer_reachable_event_handler* handler_ = nullptr;
};

/// The address is known already: reports the peer reachable there at once.
class udp_direct_connect_strategy final : public udp_make_peer_reachable_strategy {
public:
    explicit udp_direct_connect_strategy(std::string peer_id) : peer_id_(std::move(peer_id)) {}

    void start() override { report_reachable(peer_id_); }
    void stop() override {}

private:
    std::string peer_id_;
};

/// The peer has just asked to connect: reports it, with a copy of its request, at once.
class udp_passive_direct_connect_strategy final : public udp_make_peer_reachable_strategy {
public:
    udp_passive_direct_connect_strategy(ip_endpoint peer, connect_request request)
        : peer_(peer), request_(std::move(request)) {}

    void start() override { report_passive_reachable(peer_, request_); }
    void stop() override {}

private:
    ip_endpoint peer_;
    connect_request request_;
};

} // namespace vantrel
