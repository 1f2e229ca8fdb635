// One node's transfer layer in memory, for the relay's channels and search: the registry, a driven reliable-UDP timer,
// the overlay that the SN lookups ask, and a link in place of the shared port that keeps what is sent.
#pragma once

#include "overlay/entry/zr_p2p_network_interface.h"
#include "support/adapter_fixture.h"
#include "transfer/channels/packet_channel.h"
#include "transfer/runtime/local_node.h"
#include "transfer/runtime/transfer_layer_lock.h"
#include "transfer/runtime/transfer_layer_registry.h"
#include "transfer/runtime/transfer_settings.h"
#include "transfer/runtime/udp_sender.h"
#include "transfer/runtime/udt_timer.h"
#include "transfer/wire/net_address.h"
#include "traversal/wire/relay_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::test {

constexpr std::string_view relay_local_id = "local-peer-00001";

inline net_address peer_at(std::string peer_id, ip_endpoint at) {
    net_address address;
    address.peer_id = std::move(peer_id);
    address.ip = ip_to_string(at.ip);
    address.udp_port = at.port;
    return address;
}

/// What the shared port would have sent, whole.
class relay_catcher final : public datagram_link {
public:
    struct sent_datagram {
        ip_endpoint destination;
        std::vector<std::uint8_t> bytes;

        const_bytes packet() const { return const_bytes(bytes).subspan(udp_socket::channel_size); }
        std::uint8_t id() const { return packet()[2]; }
    };

    int send_to(const_bytes datagram, ip_endpoint destination) override {
        sent.push_back({destination, {datagram.begin(), datagram.end()}});
        return static_cast<int>(datagram.size());
    }

    /// The commands or packets of one kind sent to `destination`, decoded.
    template <class Command>
    std::vector<Command> sent_to(ip_endpoint destination) const {
        std::vector<Command> found;
        for (const sent_datagram& datagram : sent) {
            if (datagram.destination != destination || datagram.id() != static_cast<std::uint8_t>(Command().id))
                continue;
            found.emplace_back().decode(datagram.packet());
        }
        return found;
    }

    std::vector<sent_datagram> sent;
};

/// A channel's user that notes its events.
class channel_events final : public packet_channel_event_handler {
public:
    void on_ready(packet_channel& channel) override { note("ready", channel); }
    void on_state_change(std::uint32_t code, packet_channel& channel) override {
        note("state " + std::to_string(code), channel);
    }
    void on_packet(const udt_cmd& packet, packet_channel& channel) override {
        note("packet " + std::to_string(static_cast<int>(packet.id)), channel);
    }

    std::vector<std::string> events;
    std::vector<packet_channel*> channels; ///< the channel of each event

private:
    void note(std::string event, packet_channel& channel) {
        events.push_back(std::move(event));
        channels.push_back(&channel);
    }
};

// The overlay of these tests never joins, so a lookup's query is refused and SN lists are handed in directly.
class relay_fixture : public adapter_fixture {
protected:
    static constexpr std::chrono::milliseconds slow_tick{100};

    relay_fixture() {
        load_transfer_settings();
        set_local_peer_id(std::string(relay_local_id));
        ZrP2pNetworkInterface::Instance();
        udt_timer::create_driven();
        replace_datagram_link(&link);
        transfer_layer_registry::create();
        create_udp_sender(std::make_unique<ignore_all>());
    }
    ~relay_fixture() override {
        run_until_idle(); // the lookups withdraw their overlay queries on the framework's thread
        destroy_udp_sender();
        transfer_layer_registry::destroy();
        replace_datagram_link(nullptr);
        udt_timer::destroy();
        ZrP2pNetworkInterface::Destroy();
    }

    static transfer_layer_registry& registry() { return *transfer_layer_registry::instance(); }

    /// Moves the clock and ticks the slow wheel, where the relay's timers run, as the timer thread would.
    void pass(std::chrono::milliseconds span) {
        for (auto passed = std::chrono::milliseconds{}; passed < span; passed += slow_tick) {
            clock.advance(slow_tick);
            udt_timer::tick(udt_timer::wheel::slow);
        }
    }

    /// As the routing hands a datagram over: to whoever waits under `key`. False when nobody does.
    template <class Command>
    static bool arrive(const routing_key_t<Command>& key, ip_endpoint from, const Command& command) {
        const std::scoped_lock held(transfer_layer_lock());
        udp_cmd_handler<Command>* waiting = registry().handlers<Command>().find(key);
        if (waiting) waiting->handle(from, command);
        return waiting != nullptr;
    }
    template <class Command>
    static bool registered(const routing_key_t<Command>& key) {
        const std::scoped_lock held(transfer_layer_lock());
        return registry().handlers<Command>().find(key) != nullptr;
    }
    /// Whether any of the six packet kinds of a reliable-UDP connection waits under `key`.
    static bool any_packet_route(const connection_key& key) {
        return registered<udt_cmd_syn>(key) || registered<udt_cmd_reset>(key) || registered<udt_cmd_ack>(key) ||
               registered<udt_cmd_data>(key) || registered<udt_cmd_keepalive>(key) || registered<ping_command>(key);
    }
    static bool all_packet_routes(const connection_key& key) {
        return registered<udt_cmd_syn>(key) && registered<udt_cmd_reset>(key) && registered<udt_cmd_ack>(key) &&
               registered<udt_cmd_data>(key) && registered<udt_cmd_keepalive>(key) && registered<ping_command>(key);
    }

    struct ignore_all final : iudp_data_handler {
        void on_datagram(ip_endpoint, udp_channel, const_bytes, cipher_type) override {}
    };

    relay_catcher link;
};

} // namespace vantrel::test
