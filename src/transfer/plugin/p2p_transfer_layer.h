#pragma once

#include "foundation/async/asyn_message_handler.h"
#include "foundation/async/timeout_handler.h"
#include "foundation/base/singleton.h"
#include "overlay/servers/server_sn_callback.h"
#include "transfer/connection/p2p_connection_acceptor.h"
#include "traversal/direct/udp_detector.h"
#include "traversal/upnp/upnp.h"

#include <memory>

namespace vantrel {

/// Brings up all that carries connections, in the order in which the pieces need each other, and takes it down again.
class p2p_transfer_layer final : public singleton<p2p_transfer_layer>,
                                 private asyn_message_handler,
                                 private timeout_handler,
                                 private udp_detector_listener {
public:
    /// From any thread; the work is done on the framework's before this returns.
    bool start(std::uint16_t tcp_port, std::uint16_t udp_port);
    void stop();

    /// Nothing is sent until the connection is told to connect.
    static std::unique_ptr<p2p_connection> create_connection(const net_address& peer, std::uint32_t app_id,
                                                             std::uint32_t connect_option);
    /// One packet to the acceptor `app_id` on the peer, through the server SNs. Nothing tells whether it arrived.
    static void send_packet(const net_address& peer, std::uint32_t app_id, const char* data, std::int32_t length);

private:
    static bool network_type_is_not_2();

    void on_message(std::uint32_t id, std::uintptr_t param1, std::uintptr_t param2) override;
    /// Watches the overlay until the node has joined, then notes in "network_type" whether it sits behind a NAT.
    void on_timeout(std::uint32_t timer_id) override;
    /// Sets the UDP-enabled flag from the probe's answer.
    void on_udp_detect_result(std::int32_t result, std::int32_t round_trip_ms, std::uint32_t timeouts) override;

    /// Made the first time the node is found behind a NAT, once for the life of the layer.
    std::unique_ptr<upnp> upnp_;
    /// Registered with the server-SN session from the start to the stop.
    std::unique_ptr<IServerSnCallBack> server_sn_receiver_;
    std::uint16_t tcp_port_ = 0;
    std::uint16_t udp_port_ = 0;
};

/// Gives the application's number; nothing while the layer is not started.
std::optional<std::uint32_t> register_acceptor_with_dispatcher(p2p_connection_acceptor& acceptor);
void unregister_acceptor_from_dispatcher(const p2p_connection_acceptor& acceptor);

} // namespace vantrel
